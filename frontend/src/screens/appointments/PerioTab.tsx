// The perio tab: the state of the chart's fill into EXACT, refill and cancel, and the
// stored perio transcript. A refill types into whatever patient file EXACT shows: it is
// refused with no file open; otherwise it names that file beside the patient the chart was
// dictated for and waits for a confirmation, and for a second one when the two differ.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { PERIO_WORKFLOW_ID, exactPatientInView, type ExactPatient } from "@/bridge/native";
import { perioRunOf, usePerioExtraction, usePerioTranscript } from "@/cloud/appointmentQueries";
import { deleteWorkflowRun, readAppointmentExtraction } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import type { Appointment, WorkflowRun } from "@/cloud/records";
import { errorText } from "@/errors";
import { NO_PATIENT_OPEN, cancelledRunNote, dictatedPatient, isSamePatient, patientWarning } from "@/state/perio";
import { Button } from "@/ui/Button";
import { cn } from "@/ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/ui/Dialog";
import { RotateCcwIcon, Spinner } from "@/ui/Icons";
import { Skeleton } from "@/ui/Skeleton";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/Tooltip";
import { appointmentLabel, formatClockTime } from "./dateFormat";
import { validDate } from "./format";

export const LONG_PENDING_MS = 1_200_000;
/** A press of the second confirmation this soon after it shows belongs to the first one's click. */
export const SECOND_CONFIRM_ARM_MS = 1_500;

export type PerioRunState = WorkflowRun["status"] | "not_run";

function Indicator({ tone }: { tone: "blue" | "green" | "red" | "grey" }) {
  if (tone === "blue") return <Spinner className="size-4 text-blue-500" />;
  const colour = tone === "green" ? "bg-emerald-500" : tone === "red" ? "bg-red-500" : "bg-stone-400";
  return <span className={cn("mt-1 size-2.5 shrink-0 rounded-full", colour)} />;
}

function StatusLine({
  tone,
  title,
  description,
  destructive = false,
}: {
  tone: "blue" | "green" | "red" | "grey";
  title: string;
  description: string;
  destructive?: boolean;
}) {
  return (
    <div data-part="perio-run-status" className="flex items-start gap-3">
      <Indicator tone={tone} />
      <div className="flex flex-col gap-0.5">
        <span className="text-sm font-medium text-foreground">{title}</span>
        <span className={cn("text-sm", destructive ? "text-destructive" : "text-muted-foreground")}>{description}</span>
      </div>
    </div>
  );
}

export function PerioRunStatus({
  status,
  run,
  busy,
  now = Date.now(),
}: {
  status: PerioRunState;
  run: WorkflowRun | null;
  busy: boolean;
  now?: number;
}) {
  if (status === "pending" || busy) {
    const started = validDate(run?.startedAt);
    const long = status === "pending" && !busy && started !== null && now - started.getTime() > LONG_PENDING_MS;
    return (
      <StatusLine
        tone="blue"
        title="Filling in Exact..."
        description={
          long
            ? "This has been pending a long time. Cancel clears the status here if tracking is stuck; then use Re-run if you need another Exact fill."
            : "Measurements are being entered now. Cancel clears tracking if this run is stuck (Exact may still be open)."
        }
      />
    );
  }
  if (status === "succeeded") {
    const time = formatClockTime(run?.completedAt);
    return (
      <StatusLine
        tone="green"
        title="Filled"
        description={`Measurements were filled in Exact${time ? ` at ${time}` : ""}.`}
      />
    );
  }
  const cancelNote = status === "failed" ? cancelledRunNote(run?.error) : null;
  if (cancelNote !== null) {
    return (
      <StatusLine
        tone="grey"
        title="Cancelled"
        description={cancelNote ? `${cancelNote}.` : "The fill was cancelled before it finished."}
      />
    );
  }
  if (status === "failed") {
    return (
      <StatusLine
        tone="red"
        title="Failed"
        description={run?.error || "Something went wrong while filling Exact."}
        destructive
      />
    );
  }
  return <StatusLine tone="grey" title="Not run" description="Process Perio was not run for this appointment." />;
}

interface RefillCheck {
  exactPatient: ExactPatient;
  /** The patient the chart was dictated for; null when the record does not say. */
  dictatedFor: ExactPatient | null;
  /** The second, explicit confirmation is showing. */
  again: boolean;
}

/** Fills EXACT's chart again for the confirmed patient (the date of birth when EXACT shows one). */
export type RetryPerio = (
  appointmentId: string,
  transcript: string,
  exactPatient: string,
  exactPatientDob: string | null,
) => Promise<unknown> | void;

export interface PerioTabProps {
  appointment: Appointment | undefined;
  appointmentId: string;
  onRetryPerio: RetryPerio;
}

export function PerioTab({ appointment, appointmentId, onRetryPerio }: PerioTabProps) {
  const client = useQueryClient();
  const extraction = usePerioExtraction(appointmentId);
  const transcript = usePerioTranscript(appointmentId);
  const [refilling, setRefilling] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [checking, setChecking] = useState(false);
  const [confirm, setConfirm] = useState<RefillCheck | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [armed, setArmed] = useState(false);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const secondConfirm = confirm?.again === true;

  // The second confirmation takes the focus off the buttons, so an Enter or a repeated click
  // meant for the first one cannot answer it.
  useLayoutEffect(() => {
    if (secondConfirm) cancelButton.current?.focus();
  }, [secondConfirm]);
  useEffect(() => {
    setArmed(false);
    if (!secondConfirm) return;
    const timer = window.setTimeout(() => setArmed(true), SECOND_CONFIRM_ARM_MS);
    return () => window.clearTimeout(timer);
  }, [secondConfirm]);

  if (!appointment) {
    return (
      <div className="flex flex-col gap-2">
        <Skeleton className="h-4 w-full" />
        <Skeleton className="h-4 w-2/3" />
      </div>
    );
  }

  const run = perioRunOf(appointment);
  const status: PerioRunState = run?.status ?? "not_run";
  const busy = refilling || cancelling;
  const stored = Boolean(extraction.data);

  async function askRefill() {
    if (busy || checking || !stored) return;
    setError(null);
    setChecking(true);
    try {
      const [exactPatient, envelope] = await Promise.all([
        exactPatientInView(),
        readAppointmentExtraction(appointmentId, "perio"),
      ]);
      if (!exactPatient) {
        setError(NO_PATIENT_OPEN);
        return;
      }
      setConfirm({ exactPatient, dictatedFor: dictatedPatient(envelope), again: false });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setChecking(false);
    }
  }

  function confirmRefill(check: RefillCheck) {
    if (check.again) return;
    if (!isSamePatient(check.dictatedFor, check.exactPatient)) {
      setConfirm({ ...check, again: true });
      return;
    }
    void refill(check.exactPatient);
  }

  function confirmOtherPatient(check: RefillCheck) {
    if (!check.again || !armed) return;
    void refill(check.exactPatient);
  }

  async function refill(exactPatient: ExactPatient) {
    if (!appointment) return;
    setConfirm(null);
    setRefilling(true);
    setError(null);
    try {
      await onRetryPerio(appointment.id, appointment.transcript ?? "", exactPatient.name, exactPatient.dateOfBirth);
      void client.invalidateQueries({ queryKey: queryKeys.appointment(appointment.id) });
      void client.invalidateQueries({ queryKey: queryKeys.appointmentPerioExtraction(appointment.id) });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRefilling(false);
    }
  }

  async function cancel() {
    if (!appointment || busy) return;
    setCancelling(true);
    setError(null);
    try {
      await deleteWorkflowRun(appointment.id, PERIO_WORKFLOW_ID);
      void client.invalidateQueries({ queryKey: queryKeys.appointment(appointment.id) });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setCancelling(false);
    }
  }

  const refillButton = (
    <Button variant="outline" size="sm" disabled={busy || checking || !stored} onClick={() => void askRefill()}>
      <RotateCcwIcon className={cn(refilling && "animate-spin")} />
      Refill Measurements
    </Button>
  );
  const perioText = (transcript.data ?? "").trim();

  return (
    <div data-part="perio-tab" className="flex flex-col gap-5">
      <PerioRunStatus status={status} run={run} busy={busy} />
      <div className="flex flex-wrap items-center gap-2">
        {(status === "succeeded" || status === "failed" || status === "not_run") &&
          (stored ? (
            refillButton
          ) : (
            <Tooltip>
              <TooltipTrigger asChild>
                <span tabIndex={0}>{refillButton}</span>
              </TooltipTrigger>
              <TooltipContent>No perio measurements file found from S3.</TooltipContent>
            </Tooltip>
          ))}
        {status === "pending" && (
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void cancel()}>
            Cancel
          </Button>
        )}
      </div>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      {transcript.isPending ? (
        <div className="flex flex-col gap-2">
          {Array.from({ length: 3 }, (_, i) => (
            <Skeleton key={i} className="h-4 w-full" />
          ))}
        </div>
      ) : perioText ? (
        <div className="flex flex-col gap-2">
          <h3 className="text-sm font-semibold text-foreground">Perio Transcript</h3>
          <pre className="max-h-[40vh] overflow-y-auto rounded-lg border p-4 font-mono text-xs whitespace-pre-wrap scrollbar-thin">
            {perioText}
          </pre>
        </div>
      ) : null}

      <Dialog open={confirm !== null} onOpenChange={(open) => !open && setConfirm(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Fill this chart into EXACT?</DialogTitle>
            <DialogDescription>
              The stored measurements are typed into the patient file EXACT has open. Check that it is this
              appointment's patient.
            </DialogDescription>
          </DialogHeader>
          <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-sm">
            <dt className="text-muted-foreground">Open in EXACT</dt>
            <dd data-part="exact-patient" className="font-medium text-foreground">
              {confirm?.exactPatient.name}
            </dd>
            <dt className="text-muted-foreground">Chart dictated for</dt>
            <dd data-part="dictated-patient" className="font-medium text-foreground">
              {confirm?.dictatedFor?.name ?? "Not recorded"}
            </dd>
            <dt className="text-muted-foreground">This appointment</dt>
            <dd data-part="appointment-patient" className="font-medium text-foreground">
              {appointmentLabel(appointment.startedAt, appointment.patientName)}
            </dd>
          </dl>
          {confirm && !isSamePatient(confirm.dictatedFor, confirm.exactPatient) && (
            <p data-part="patient-warning" role="alert" className="text-sm font-medium text-destructive">
              {patientWarning(confirm.dictatedFor, confirm.exactPatient)}
            </p>
          )}
          {confirm?.again && (
            <div
              key="second-confirmation"
              data-part="second-confirmation"
              className="flex flex-col items-start gap-3 rounded-md border border-destructive/40 bg-destructive/5 p-3"
            >
              <p className="text-sm text-foreground">
                {`Fill ${confirm.exactPatient.name}'s chart with these measurements anyway?`}
              </p>
              <Button variant="destructive" size="sm" disabled={!armed} onClick={() => confirmOtherPatient(confirm)}>
                {`Yes, fill ${confirm.exactPatient.name}'s chart`}
              </Button>
            </div>
          )}
          <DialogFooter>
            <Button ref={cancelButton} variant="outline" onClick={() => setConfirm(null)}>
              Cancel
            </Button>
            <Button disabled={secondConfirm} onClick={() => confirm && confirmRefill(confirm)}>
              Fill chart
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
