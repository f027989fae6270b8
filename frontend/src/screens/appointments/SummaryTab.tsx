import { useEffect, useState } from "react";
import type { UseQueryResult } from "@tanstack/react-query";
import type { Appointment } from "@/cloud/records";
import { hasReadyNote } from "@/cloud/appointmentQueries";
import { retrySending, useAppointmentSending, type AppointmentSending } from "@/state/sendingAppointments";
import { Button } from "@/ui/Button";
import { CircleAlertIcon, Spinner } from "@/ui/Icons";
import { Markdown } from "@/ui/Markdown";
import { Skeleton } from "@/ui/Skeleton";
import { Textarea } from "@/ui/Textarea";

function Bars({ count }: { count: number }) {
  return (
    <div className="flex flex-col gap-2">
      {Array.from({ length: count }, (_, i) => (
        <Skeleton key={i} className="h-4 w-full" />
      ))}
    </div>
  );
}

/** How long a note not yet made is shown as on its way, from the appointment's end. */
export const NOTE_WAIT_MS = 5 * 60 * 1000;

/**
 * When a note not yet made stops being shown as on its way: from the appointment's end as the
 * service counts it, or, when this page sent the end, from then, whichever is later; null when
 * neither is known.
 */
export function noteDeadline(appointment: Appointment, endSentAt: number | null = null): number | null {
  const started = appointment.startedAt ? Date.parse(appointment.startedAt) : NaN;
  const counted = Number.isFinite(started) ? started + Math.max(0, appointment.durationSec ?? 0) * 1000 : null;
  const from = endSentAt === null ? counted : Math.max(counted ?? endSentAt, endSentAt);
  return from === null ? null : from + NOTE_WAIT_MS;
}

/** What the tab says while this page sends the appointment; null while it sends nothing. */
function sendingWords({ step, ended }: AppointmentSending): { title: string; line: string } | null {
  if (step === "recording" && ended) {
    return { title: "Sending the recording...", line: "The note is being made from the transcript meanwhile." };
  }
  if (step === "recording") {
    return { title: "Sending the recording...", line: "The note for this appointment is made once it has arrived." };
  }
  if (step === "end") {
    return { title: "Sending the transcript...", line: "The note for this appointment is made once it has arrived." };
  }
  return null;
}

/** Re-renders once `deadline` has passed. */
function usePassed(deadline: number | null): boolean {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (deadline === null) return;
    const wait = deadline - Date.now();
    if (wait <= 0) return;
    const timer = setTimeout(() => setTick((tick) => tick + 1), wait);
    return () => clearTimeout(timer);
  }, [deadline]);
  return deadline !== null && Date.now() >= deadline;
}

export interface NoteEditing {
  editing: boolean;
  editedText: string;
  saving: boolean;
  onEditedTextChange: (text: string) => void;
}

export function NoteContent({
  appointment,
  note,
  edit,
}: {
  appointment: Appointment;
  note: UseQueryResult<string>;
  edit: NoteEditing;
}) {
  if (note.data === undefined && note.isPending) return <Bars count={5} />;
  if (note.data === undefined && note.isError) {
    return (
      <div className="flex flex-col items-center gap-2 rounded-xl border p-6 text-center">
        <CircleAlertIcon className="size-5 text-destructive" />
        <p className="text-sm font-medium text-foreground">Could not load note</p>
        <p className="text-sm text-muted-foreground">The summary file is temporarily unavailable.</p>
        <Button variant="outline" size="sm" onClick={() => void note.refetch()}>
          Retry
        </Button>
      </div>
    );
  }
  if (edit.editing) {
    return (
      <Textarea
        aria-label="Note editor"
        value={edit.editedText}
        disabled={edit.saving}
        onChange={(event) => edit.onEditedTextChange(event.target.value)}
        className="min-h-[50vh] font-mono text-sm"
      />
    );
  }
  const text = note.data ?? "";
  if (appointment.noteFormat === "plain") {
    return <pre className="font-mono text-sm whitespace-pre-wrap">{text}</pre>;
  }
  return <Markdown>{text}</Markdown>;
}

export function SummaryTab({
  appointment,
  note,
  edit,
}: {
  appointment: Appointment | undefined;
  note: UseQueryResult<string>;
  edit: NoteEditing;
}) {
  const sending = useAppointmentSending(appointment?.id);
  const [retrying, setRetrying] = useState(false);
  const waiting = !!appointment && appointment.notesStatus !== "failed" && !hasReadyNote(appointment);
  const overdue = usePassed(waiting ? noteDeadline(appointment, sending.endSentAt) : null);
  if (!appointment) return <Bars count={5} />;
  const words = waiting ? sendingWords(sending) : null;
  if (words) return <OnItsWay part="note-sending" {...words} />;
  // Not sent whole: what is missing waits on this computer for the next try.
  if (sending.unsent !== null && waiting) {
    const id = appointment.id;
    const retry = () => {
      setRetrying(true);
      void retrySending(id).finally(() => setRetrying(false));
    };
    return (
      <div data-part="note-unsent" className="flex gap-3 rounded-xl border p-4">
        <CircleAlertIcon className="mt-0.5 size-5 shrink-0 text-muted-foreground" />
        <div className="flex flex-col items-start gap-2">
          <p className="text-sm font-medium text-foreground">Not sent yet</p>
          <p className="text-sm text-muted-foreground">
            This appointment is kept on this computer and not sent yet. Kelm tries again by itself.
          </p>
          <Button variant="outline" size="sm" disabled={retrying} onClick={retry}>
            {retrying ? <Spinner className="size-4" /> : null}
            Try again
          </Button>
        </div>
      </div>
    );
  }
  if (waiting && overdue) {
    return (
      <div data-part="note-overdue" className="flex gap-3 rounded-xl border p-4">
        <CircleAlertIcon className="mt-0.5 size-5 shrink-0 text-muted-foreground" />
        <div>
          <p className="text-sm font-medium text-foreground">No summary yet</p>
          <p className="text-sm text-muted-foreground">
            The note for this appointment was not made in the usual time. It will show here if it is made later.
          </p>
        </div>
      </div>
    );
  }
  if (appointment.notesStatus === "failed") {
    return (
      <div data-part="note-failed" className="flex gap-3 rounded-xl border border-red-200 bg-red-50 p-4">
        <CircleAlertIcon className="mt-0.5 size-5 shrink-0 text-red-600" />
        <div>
          <p className="text-sm font-medium text-red-900">Note generation failed</p>
          <p className="text-sm text-red-800">
            We couldn't generate a summary for this appointment. Please retry later.
          </p>
        </div>
      </div>
    );
  }
  if (hasReadyNote(appointment)) return <NoteContent appointment={appointment} note={note} edit={edit} />;
  return (
    <OnItsWay
      part="note-generating"
      title="Generating summary..."
      line="We're analyzing the transcript to produce your appointment note. This usually takes under a minute."
    />
  );
}

/** A note on its way: what is happening, above where it will show. */
function OnItsWay({ part, title, line }: { part: string; title: string; line: string }) {
  return (
    <div className="flex flex-col gap-4">
      <div data-part={part} className="flex gap-3 rounded-xl border border-blue-200 bg-blue-50 p-4">
        <Spinner className="mt-0.5 size-5 shrink-0 text-blue-600" />
        <div>
          <p className="text-sm font-medium text-blue-900">{title}</p>
          <p className="text-sm text-blue-800">{line}</p>
        </div>
      </div>
      <Bars count={5} />
    </div>
  );
}
