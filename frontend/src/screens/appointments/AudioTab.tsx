import type { Appointment } from "@/cloud/records";
import { lostRecordings, partialRecordings } from "@/state/keptRecordings";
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
  if (appointment.audioUrl && partialRecordings().includes(appointment.id)) {
    return (
      <div className="flex flex-col gap-3">
        <p data-state="partial" className="text-sm text-muted-foreground">
          Only part of this recording was kept: Kelm ended during the appointment, and the rest could not be kept on
          this computer.
        </p>
        <AudioPlayer src={appointment.audioUrl} />
      </div>
    );
  }
  return <AudioPlayer src={appointment.audioUrl} />;
}
