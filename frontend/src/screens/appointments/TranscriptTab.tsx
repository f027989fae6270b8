import type { Appointment } from "@/cloud/records";
import { Skeleton } from "@/ui/Skeleton";

export function TranscriptTab({ appointment }: { appointment: Appointment | undefined }) {
  if (!appointment) {
    return (
      <div className="flex flex-col gap-2">
        {Array.from({ length: 4 }, (_, i) => (
          <Skeleton key={i} className="h-4 w-full" />
        ))}
      </div>
    );
  }
  const transcript = (appointment.transcript ?? "").trim();
  if (!transcript) return <p className="text-sm text-muted-foreground">No transcript captured for this appointment.</p>;
  return (
    <pre
      data-part="transcript"
      className="max-h-[60vh] overflow-y-auto rounded-lg border p-4 font-mono text-xs whitespace-pre-wrap scrollbar-thin"
    >
      {transcript}
    </pre>
  );
}
