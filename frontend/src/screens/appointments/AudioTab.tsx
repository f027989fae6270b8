import type { Appointment } from "@/cloud/records";
import { Skeleton } from "@/ui/Skeleton";
import { AudioPlayer } from "./AudioPlayer";

export function AudioTab({ appointment }: { appointment: Appointment | undefined }) {
  if (!appointment) {
    return (
      <div className="flex flex-col gap-3 rounded-xl border p-5">
        <Skeleton className="h-2 w-full" />
        <Skeleton className="mx-auto h-10 w-40" />
      </div>
    );
  }
  return <AudioPlayer src={appointment.audioUrl} />;
}
