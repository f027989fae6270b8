import { useAppointments } from "@/cloud/appointmentQueries";
import type { Appointment } from "@/cloud/records";
import { Badge } from "@/ui/Badge";
import { Button } from "@/ui/Button";
import { CheckIcon, ChevronRightIcon, CircleAlertIcon, ClockIcon, NewNoteDrawing, Spinner } from "@/ui/Icons";
import { ScrollArea } from "@/ui/ScrollArea";
import { useAppointmentSending } from "@/state/sendingAppointments";
import { Skeleton } from "@/ui/Skeleton";
import { dateTile, formatDurationMinutes, screenTitle } from "./format";

export function NoteBadge({
  status,
  unsent = false,
}: {
  status: Appointment["notesStatus"] | undefined;
  unsent?: boolean;
}) {
  if (unsent && status !== "ready" && status !== "failed") {
    return (
      <Badge data-note-status="unsent" variant="secondary">
        <CircleAlertIcon />
        Not sent
      </Badge>
    );
  }
  if (status == null || status === "generating") {
    return (
      <Badge data-note-status="generating" className="border-transparent bg-blue-50 text-blue-600">
        <Spinner className="size-3" />
        Generating
      </Badge>
    );
  }
  if (status === "ready") {
    return (
      <Badge data-note-status="ready" className="border-transparent bg-emerald-50 text-emerald-700">
        <CheckIcon />
        Ready
      </Badge>
    );
  }
  return (
    <Badge data-note-status="failed" variant="destructive">
      <CircleAlertIcon />
      Failed
    </Badge>
  );
}

function NewNoteButton({ onClick }: { onClick: () => void }) {
  return (
    <Button size="sm" onClick={onClick}>
      <NewNoteDrawing className="size-4" />
      New Note
    </Button>
  );
}

function AppointmentRow({ appointment, onOpen }: { appointment: Appointment; onOpen: (id: string) => void }) {
  const { unsent } = useAppointmentSending(appointment.id);
  const tile = dateTile(appointment.startedAt);
  return (
    <button
      type="button"
      data-appointment-id={appointment.id}
      onClick={() => onOpen(appointment.id)}
      className="group flex w-full items-center gap-4 rounded-xl border bg-card px-4 py-3 text-left transition-shadow hover:shadow-sm"
    >
      <div
        data-part="date-tile"
        className="flex size-11 shrink-0 flex-col items-center justify-center rounded-lg bg-stone-100 leading-none"
      >
        <span className="text-[10px] font-medium text-stone-500 uppercase">{tile.month}</span>
        <span className="text-base font-semibold text-foreground">{tile.day}</span>
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <span data-part="title" className="truncate font-medium text-foreground">
          {screenTitle(appointment.patientName)}
        </span>
        <div className="flex items-center gap-2">
          <Badge variant="secondary">
            <ClockIcon />
            {formatDurationMinutes(appointment.durationSec)}
          </Badge>
          <NoteBadge status={appointment.notesStatus} unsent={unsent !== null} />
        </div>
      </div>
      <ChevronRightIcon className="size-4 text-muted-foreground transition-transform group-hover:translate-x-0.5" />
    </button>
  );
}

export interface AppointmentsListViewProps {
  onOpen: (id: string) => void;
  onNewNote: () => void;
}

export function AppointmentsListView({ onOpen, onNewNote }: AppointmentsListViewProps) {
  const list = useAppointments();
  let body;
  if (list.isPending) {
    body = (
      <div className="flex flex-col gap-3">
        {Array.from({ length: 6 }, (_, i) => (
          <Skeleton key={i} className="h-[70px] w-full rounded-xl" />
        ))}
      </div>
    );
  } else if (list.isError) {
    body = (
      <div className="flex flex-col items-center gap-3 rounded-xl border bg-card p-8 text-center">
        <CircleAlertIcon className="size-6 text-destructive" />
        <p className="text-sm text-foreground">Failed to load appointments</p>
        <Button variant="outline" size="sm" onClick={() => void list.refetch()}>
          Try again
        </Button>
      </div>
    );
  } else if (list.data.length === 0) {
    body = (
      <div className="flex flex-col items-center gap-3 rounded-xl border border-dashed p-10 text-center">
        <p className="font-medium text-foreground">No appointments yet</p>
        <p className="max-w-sm text-sm text-muted-foreground">
          Start a new appointment to capture audio, auto-generate notes, and review them here.
        </p>
        <NewNoteButton onClick={onNewNote} />
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-3">
        {list.data.map((appointment) => (
          <AppointmentRow key={appointment.id} appointment={appointment} onOpen={onOpen} />
        ))}
      </div>
    );
  }
  return (
    <div data-screen="appointments-list" className="flex h-full min-h-0 flex-col">
      <div className="mx-auto flex w-full max-w-[56rem] items-start justify-between gap-4 px-6 pt-8 pb-4">
        <div>
          <h1 className="text-xl font-semibold text-foreground">Recent Appointment Notes</h1>
          <p className="text-sm text-muted-foreground">View and manage your appointment notes</p>
        </div>
        <NewNoteButton onClick={onNewNote} />
      </div>
      <ScrollArea className="min-h-0 flex-1">
        <div className="mx-auto w-full max-w-[56rem] px-6 pb-8">{body}</div>
      </ScrollArea>
    </div>
  );
}
