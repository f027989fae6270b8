// Perio mode: the dictation to a parsed chart, stored with the appointment, typed into
// EXACT by the perio workflow, and the run's record in the cloud.

import {
  PERIO_WORKFLOW_ID,
  exactPatientInView,
  parsePerioTranscript,
  startWorkflow,
  type ExactPatient,
  type WorkflowCompleteEvent,
} from "@/bridge/native";
import { queryClient } from "@/cloud/client";
import {
  completeWorkflowRun,
  perioEnvelope,
  putAppointmentExtraction,
  readAppointmentExtraction,
  savedResultNote,
  startWorkflowRun,
} from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import { perioLayoutFromSettings } from "@/cloud/settings";
import { errorText } from "@/errors";
import type { ControllerCore } from "./core";

export const NOTHING_RECORDED = "Nothing recorded yet";
export const DICTATION_CUT =
  "Part of the perio dictation was not heard (the voice connection stopped), so nothing was charted. Dictate the chart again.";
export const NO_CACHED_EXTRACTION = "No cached perio extraction found for this appointment";
export const PERIO_FAILED_TEXT = "Perio workflow failed";
/** The native side's text for a run that was cancelled (from the progress window). */
export const PERIO_CANCELLED_ERROR = "Prompt cancelled";
/** Its text for a chart that was stopped before "OK". */
export const PERIO_STOPPED_ERROR = 'The chart was stopped before "OK"';
export const PERIO_CANCELLED_TEXT = "Perio fill cancelled.";
export const NO_PATIENT_OPEN = "Open the patient's file in EXACT first, then refill the chart.";

/**
 * What the native side adds to a cancel (what became of EXACT's chart dialog), "" when
 * nothing; null when the run was not cancelled.
 */
export function cancelledRunNote(error: string | null | undefined): string | null {
  for (const stopped of [PERIO_CANCELLED_ERROR, PERIO_STOPPED_ERROR]) {
    if (error === stopped) return "";
    const prefix = `${stopped}. `;
    if (error?.startsWith(prefix)) return error.slice(prefix.length);
  }
  return null;
}

/** The run's variables: the chart, the dictation and, when known, the patient it is for. */
function perioVariables(dictation: string, parsed: unknown, exactPatient: ExactPatient | null): Record<string, string> {
  const variables: Record<string, string> = { raw_transcription: dictation, perio_data: JSON.stringify(parsed) };
  if (exactPatient) {
    variables.exact_patient = exactPatient.name;
    if (exactPatient.dateOfBirth) variables.exact_patient_dob = exactPatient.dateOfBirth;
  }
  return variables;
}

const patientKey = (text: string) => text.trim().replace(/\s+/g, " ").toLowerCase();

/**
 * Whether the chart was dictated for the patient EXACT has open: the same name and, when the
 * chart names a date of birth, the same date in EXACT (two patients may share a name; a file whose
 * date EXACT does not show may be the other one). Unknown when not recorded.
 */
export function isSamePatient(dictatedFor: ExactPatient | null, open: ExactPatient): boolean {
  if (!dictatedFor || patientKey(dictatedFor.name) !== patientKey(open.name)) return false;
  return (
    !dictatedFor.dateOfBirth ||
    (!!open.dateOfBirth && patientKey(dictatedFor.dateOfBirth) === patientKey(open.dateOfBirth))
  );
}

/** The plain warning for a refill into another patient's file, or into one that cannot be checked. */
export function patientWarning(dictatedFor: ExactPatient | null, open: ExactPatient): string {
  if (!dictatedFor) return `This chart's patient was not recorded, so it cannot be checked against ${open.name}.`;
  // The same name: the dates of birth are what differ, so they are named.
  const sameName = patientKey(dictatedFor.name) === patientKey(open.name);
  if (sameName && dictatedFor.dateOfBirth && !open.dateOfBirth)
    return `EXACT shows no date of birth for ${open.name}, but this chart was dictated for ${dictatedFor.name} (date of birth ${dictatedFor.dateOfBirth}).`;
  const who = (p: ExactPatient) => (sameName && p.dateOfBirth ? `${p.name} (date of birth ${p.dateOfBirth})` : p.name);
  return `EXACT has ${who(open)} open, but this chart was dictated for ${who(dictatedFor)}.`;
}

/** The patient a stored chart was dictated for; null when the record does not say. */
export function dictatedPatient(
  envelope: { exactPatient?: unknown; exactPatientDob?: unknown } | null,
): ExactPatient | null {
  const name = typeof envelope?.exactPatient === "string" ? envelope.exactPatient.trim() : "";
  if (!name) return null;
  const dob = typeof envelope?.exactPatientDob === "string" ? envelope.exactPatientDob.trim() : "";
  return { name, dateOfBirth: dob || null };
}

/** Transcribes a finished recording; never fails (gives the fallback text instead). */
export type PrerecordedTranscriber = (
  appointmentId: string,
  recording: Blob,
  mimeType: string,
  uploadPrefix: string | undefined,
  transcriptKind: string,
  fallbackText: string,
) => Promise<string>;

/**
 * How the run's end text states what it typed, each cell once: readings, the bleeding and
 * suppuration marks when any was typed, and the teeth that got either.
 */
const ENTERED_COUNT = /^Entered (\d+ readings?(?: and \d+ marks?)? on \d+ (?:tooth|teeth))\.\s*/;

/** The run's note on rows it typed but could not read back: their cells may not be as dictated. */
const NOT_READ_BACK = "Typed but not read back";

/**
 * The line of a saved chart: what went into EXACT, then the run's note. Only the run knows what it
 * typed, so the count is the one its end text states (an older end text states none). Rows not
 * read back were typed, not known to be saved as dictated; the note names them. `warning`: the
 * note says that something was not entered or not checked.
 */
export function savedLine(note: string): { saved: string; warning: boolean } {
  const entered = ENTERED_COUNT.exec(note);
  const rest = (entered ? note.slice(entered[0].length) : note).trim();
  const head = rest.includes(NOT_READ_BACK) ? "Typed into EXACT" : "Saved in EXACT";
  const count = entered ? `${head}: ${entered[1]}.` : `${head}.`;
  return { saved: [count, rest].filter(Boolean).join(" "), warning: rest !== "" };
}

interface TrackedRun {
  executionId: string;
  appointmentId: string;
  /** Settles when the run's record has been created (or that failed). */
  recorded: Promise<void>;
}

interface RunToken {
  cancelled: boolean;
}

export class PerioMode {
  private tracked: TrackedRun | null = null;
  private token: RunToken | null = null;

  constructor(
    private readonly core: ControllerCore,
    private readonly transcribe: PrerecordedTranscriber | null,
  ) {}

  /**
   * A dictation whose live text misses a part (`heardWhole` false) is charted only from a
   * whole recording of it; without one nothing is charted: a chart missing teeth would be
   * typed as if complete.
   */
  async processPerio(
    text?: string | null,
    audio?: Blob | null,
    audioType?: string | null,
    heardWhole = true,
  ): Promise<void> {
    const { core } = this;
    const appointmentId = core.latest().appointmentId;
    if (!appointmentId) return;
    let dictation = (text ?? core.latest().appointmentTranscript).trim();
    const recorded = !!audio && audio.size > 0 && !!this.transcribe;
    if (!heardWhole && !recorded) {
      core.dispatch({ type: "PERIO_STATUS", payload: { status: "failed", phase: "failed", error: DICTATION_CUT } });
      return;
    }
    if (!dictation && heardWhole) {
      core.dispatch({ type: "PERIO_STATUS", payload: { status: "failed", phase: "failed", error: NOTHING_RECORDED } });
      return;
    }
    core.dispatch({ type: "PERIO_STATUS", payload: { status: "parsing", phase: "sending" } });
    if (this.token) this.token.cancelled = true;
    const token: RunToken = { cancelled: false };
    this.token = token;
    const current = () => this.token === token && !token.cancelled;

    // The chart belongs to the patient EXACT has open as the run starts; it is kept with the
    // chart, so that a later refill can tell when another patient's file is open.
    const patient = exactPatientInView().catch((failure) => {
      console.error("check_exact_status failed:", errorText(failure));
      return null;
    });
    let exactPatient: ExactPatient | null = null;
    const work = (async () => {
      if (audio && recorded && this.transcribe) {
        // The live text is no fallback when it misses part of the dictation.
        const fallback = heardWhole ? dictation : "";
        dictation = (await this.transcribe(appointmentId, audio, audioType ?? "", "perio", "perio", fallback)).trim();
        if (!dictation) throw new Error(DICTATION_CUT);
      }
      const parsed = await parsePerioTranscript(dictation, appointmentId);
      if (!token.cancelled) core.dispatch({ type: "PERIO_PHASE", payload: "storing" });
      exactPatient = await patient;
      await putAppointmentExtraction(appointmentId, "perio", perioEnvelope(parsed, new Date(), exactPatient));
      return parsed;
    })();

    const analyzing = setTimeout(() => {
      if (current() && core.latest().perioPhase === "sending")
        core.dispatch({ type: "PERIO_PHASE", payload: "analyzing" });
    }, 900);

    try {
      let parsed: unknown;
      try {
        parsed = await work;
      } catch (failure) {
        const reason = errorText(failure);
        console.error("processPerio failed:", reason);
        if (current()) {
          core.dispatch({ type: "PERIO_STATUS", payload: { status: "failed", phase: "failed", error: reason } });
        }
        return;
      }
      if (!current()) return;
      // Typing into whatever file is open, unchecked, could chart another patient: the chart is
      // kept for a refill once the patient's file is open.
      if (!exactPatient) {
        core.dispatch({ type: "PERIO_STATUS", payload: { status: "failed", phase: "failed", error: NO_PATIENT_OPEN } });
        return;
      }
      core.dispatch({ type: "PERIO_PHASE", payload: "filling" });
      core.runs.beginStart();
      let executionId: string;
      try {
        executionId = await startWorkflow({
          workflowId: PERIO_WORKFLOW_ID,
          variables: perioVariables(dictation, parsed, exactPatient),
          appointmentId,
          perioLayout: perioLayoutFromSettings(),
        });
      } catch (failure) {
        core.runs.failed();
        const reason = errorText(failure);
        console.error("Failed to start perio-charting workflow:", reason);
        core.dispatch({ type: "PERIO_STATUS", payload: { status: "failed", phase: "failed", error: reason } });
        return;
      }
      const recorded = startWorkflowRun(appointmentId, PERIO_WORKFLOW_ID, executionId).then(
        () => undefined,
        (failure) => console.error("startWorkflowRun failed:", errorText(failure)),
      );
      this.follow(executionId, appointmentId, recorded);
    } finally {
      clearTimeout(analyzing);
    }
  }

  /** Types the stored chart again, into the file of the patient the user confirmed. */
  async retryPerioFill(
    appointmentId: string,
    rawTranscription?: string | null,
    exactPatient?: string | null,
    exactPatientDob?: string | null,
  ): Promise<void> {
    const name = exactPatient?.trim();
    if (!name) throw new Error(NO_PATIENT_OPEN);
    const confirmed: ExactPatient = { name, dateOfBirth: exactPatientDob?.trim() || null };
    const envelope = await readAppointmentExtraction(appointmentId, "perio");
    if (!envelope) throw new Error(NO_CACHED_EXTRACTION);
    const { core } = this;
    core.runs.beginStart();
    let executionId: string;
    try {
      executionId = await startWorkflow({
        workflowId: PERIO_WORKFLOW_ID,
        variables: perioVariables(rawTranscription ?? "", envelope.data, confirmed),
        appointmentId,
        perioLayout: perioLayoutFromSettings(),
      });
    } catch (failure) {
      core.runs.failed();
      throw failure;
    }
    let settle!: () => void;
    const recorded = new Promise<void>((resolve) => (settle = resolve));
    this.follow(executionId, appointmentId, recorded);
    try {
      await startWorkflowRun(appointmentId, PERIO_WORKFLOW_ID, executionId);
    } finally {
      settle();
    }
  }

  private follow(executionId: string, appointmentId: string, recorded: Promise<void>): void {
    this.tracked = { executionId, appointmentId, recorded };
    this.core.runs.started(executionId, "perio", () =>
      this.core.dispatch({ type: "START_EXECUTION", payload: executionId }),
    );
  }

  /** The tracked run's end: the perio fields and the run record. */
  onComplete(event: WorkflowCompleteEvent): void {
    const tracked = this.tracked;
    if (!tracked || event.workflow_id !== PERIO_WORKFLOW_ID || event.execution_id !== tracked.executionId) return;
    this.tracked = null;
    this.core.runs.forget("perio");
    const result = typeof event.result === "string" ? event.result.trim() : "";
    // A run can end well without typing anything (no patient file, no measurements):
    // only the saved chart counts as filled.
    let error: string | null = null;
    const savedNote = savedResultNote(result);
    if (event.success !== true) error = event.error || PERIO_FAILED_TEXT;
    else if (savedNote === null) error = result || PERIO_FAILED_TEXT;
    if (error === null) {
      const { saved, warning } = savedLine(savedNote ?? "");
      this.core.dispatch({
        type: "PERIO_STATUS",
        payload: { status: "ready", phase: "done", saved, savedWarning: warning },
      });
    } else {
      const note = cancelledRunNote(error);
      const shown = note === null ? error : note ? `${PERIO_CANCELLED_TEXT} ${note}.` : PERIO_CANCELLED_TEXT;
      this.core.dispatch({ type: "PERIO_STATUS", payload: { status: "failed", phase: "failed", error: shown } });
    }
    const { appointmentId } = tracked;
    const completion = error === null ? ({ status: "succeeded" } as const) : ({ status: "failed", error } as const);
    const label = error === null ? "succeeded" : "failed";
    void tracked.recorded
      .then(() => completeWorkflowRun(appointmentId, PERIO_WORKFLOW_ID, completion))
      .then(
        () => queryClient.invalidateQueries({ queryKey: queryKeys.appointment(appointmentId) }),
        (failure) => {
          console.error(`completeWorkflowRun (${label}) failed:`, errorText(failure));
          return queryClient.invalidateQueries({ queryKey: queryKeys.appointment(appointmentId) });
        },
      );
  }
}
