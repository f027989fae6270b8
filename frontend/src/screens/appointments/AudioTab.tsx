import type { Appointment } from "@/cloud/records";
import { lostRecordings } from "@/state/keptRecordings";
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
  if (!appointment.audioUrl && lostRecordings().includes(appointment.id)) {
    return (
      <div
        data-state="lost"
        className="flex flex-col items-center gap-1 rounded-xl border border-dashed p-8 text-center"
      >
        <p className="text-sm font-medium text-foreground">The recording of this appointment was lost.</p>
        <p className="text-sm text-muted-foreground">Kelm ended before any of it could be kept on this computer.</p>
      </div>
    );
  }
  return <AudioPlayer src={appointment.audioUrl} />;
}
