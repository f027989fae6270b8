// The main window's controller: owns the application state and offers every operation
// the screens call. Kept free of React so that its rules can be driven directly; the
// hook in useAppController.ts mounts one per main screen.

import { toast } from "sonner";
import {
  type WorkflowCompleteEvent,
  type WorkflowMessageEvent,
  type WorkflowPromptEvent,
  type WorkflowStartedEvent,
  type WorkflowThinkingEvent,
} from "@/bridge/native";
import { deleteConversation, persistConversation, toStoredMessages, type ChatMessage } from "@/cloud/chat";
import { queryClient } from "@/cloud/client";
import { appointmentAudioType, createAppointment, deleteAppointment } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import { listNoteTemplates } from "@/cloud/templates";
import { loadWithRetry } from "@/chunks/retry";
import { errorText } from "@/errors";
import {
  discardKept,
  keptRecording,
  LeftoverRounds,
  retryUnsentAppointments,
  type KeepFiles,
  type LeftoverOutcome,
} from "./keptRecordings";
import type { LiveEnd, LiveEndInput } from "./liveEnd";
import { sendingStep, waitsUnsent } from "./sendingAppointments";
import { appActions, appReducer, completionText, initialAppState, type AppAction, type AppState } from "./appState";
import type { ControllerCore } from "./core";
import { PerioMode, type PrerecordedTranscriber } from "./perio";
import {
  appointmentTitle,
  provideInlineVariable,
  provideVariables,
  respondToWorkflowPrompt,
  submitTask,
  type RequestInput,
} from "./requests";
import { RunFollower } from "./runFollower";
import { subscribeWorkflowEvents } from "./workflowEvents";

export const SAVE_DELAY_MS = 400;
export const NO_TEMPLATES_YET = "No note templates yet";
export const CREATE_A_TEMPLATE = "Create a note template, then start the appointment.";
// The templates page the user lands on says nothing of why: its reason stays until put away.
const UNTIL_DISMISSED = { duration: Infinity, closeButton: true } as const;

export interface ControllerOptions {
  /** The pre-recorded transcription of a perio dictation; without it the live text is used. */
  transcribePrerecordedAudio?: PrerecordedTranscriber | null;
  /** Where appointments that a Kelm that ended left on this computer are found (the shell's by default). */
  keptFiles?: KeepFiles;
}

export interface EndSessionInput {
  finalText?: string | null;
  audioBlob?: Blob | null;
  audioMimeType?: string | null;
  /** The recording's length: the end waits for its upload, and the service would count that wait. */
  audioDurationMs?: number | null;
  noteTemplateId?: string | null;
}

const UNSENT_TITLE = "An unfinished appointment is not sent yet";
/** A reason may run long (a service's own text): the toast shows its start. */
const brief = (reason: string) => (reason.length > 120 ? `${reason.slice(0, 119)}…` : reason);

/** The toast of one leftover's round; a later round's replaces it. */
function sayLeftover(outcome: LeftoverOutcome): void {
  if (outcome.state === "anotherUser") return;
  const id = `leftover-${outcome.appointmentId}`;
  if (outcome.state === "unsent") {
    toast.error(UNSENT_TITLE, {
      id,
      description: `It is kept on this computer, and Kelm tries again by itself. ${brief(outcome.reason)}`,
      duration: Infinity,
      action: { label: "Try again", onClick: () => void retryUnsentAppointments() },
    });
    return;
  }
  if (outcome.state === "refused") {
    toast.error("An unfinished appointment could not be sent", {
      id,
      description:
        `${brief(outcome.reason)}. It may have been deleted, or be another user's of this computer. ` +
        "Its recording stays here until you discard it.",
      duration: Infinity,
      action: { label: "Discard", onClick: () => void discardKept(outcome.appointmentId) },
    });
    return;
  }
  toast.dismiss(id);
  if (outcome.lost) {
    toast.error("An appointment's recording was lost", {
      description: "Kelm ended before any of it was kept. The appointment was finished with its transcript.",
      ...UNTIL_DISMISSED,
    });
    return;
  }
  const kept = outcome.partial
    ? "Only part of its recording and transcript was kept"
    : "Its recording and transcript were kept";
  const template = outcome.defaultTemplate ? " with your default template, as its own was deleted" : "";
  toast.success("An unfinished appointment was saved", {
    description: `Kelm ended during it. ${kept}, and its note is being made${template}.`,
    ...(outcome.partial || outcome.defaultTemplate ? UNTIL_DISMISSED : {}),
  });
}

let othersKeptSaid = false;

/** Other users' leftovers are theirs to finish: said once in the page's life, and not as a fault. */
function sayOthersKept(outcomes: LeftoverOutcome[]): void {
  const count = outcomes.filter((outcome) => outcome.state === "anotherUser").length;
  if (count === 0 || othersKeptSaid) return;
  othersKeptSaid = true;
  if (count === 1) {
    toast("Another user's unfinished appointment is kept on this computer", {
      id: "leftover-others",
      description: "It is sent when they sign in.",
    });
    return;
  }
  toast(`${count} unfinished appointments of other users are kept on this computer`, {
    id: "leftover-others",
    description: "Each is sent when its user signs in.",
  });
}

/** The end's sending: its chunk is fetched as an appointment starts, so that its end finds it here. */
let liveEndChunk: Promise<typeof import("./liveEnd")> | null = null;
function loadLiveEnd(): Promise<typeof import("./liveEnd")> {
  liveEndChunk ??= loadWithRetry(() => import("./liveEnd")).catch((failure: unknown) => {
    liveEndChunk = null;
    throw failure;
  });
  return liveEndChunk;
}

/** Perio's whole-recording transcription, fetched with its chunk when a dictation first needs it. */
const transcribeLater: PrerecordedTranscriber = async (...args) => {
  let transcribe: PrerecordedTranscriber;
  try {
    ({ transcribePrerecordedAudio: transcribe } = await loadWithRetry(() => import("@/speech/prerecorded")));
  } catch (error) {
    // As any failed transcription: the live text stands in.
    console.error("Loading the recording's transcription failed:", error);
    return args[5];
  }
  return transcribe(...args);
};

interface PendingSave {
  timer: ReturnType<typeof setTimeout>;
  id: string;
  messages: ChatMessage[];
}

export class AppController implements ControllerCore {
  readonly runs = new RunFollower();
  private state: AppState = initialAppState;
  private readonly listeners = new Set<() => void>();
  private chatGeneration = 0;
  private askedBy: string | null = null;
  private pendingSave: PendingSave | null = null;
  private unsubscribe: (() => void) | null = null;
  private startingSession = false;
  readonly perio: PerioMode;
  private readonly keptFiles: KeepFiles | undefined;
  private leftoversFinished = false;
  private leftovers: LeftoverRounds | null = null;
  private readonly liveEnds = new Set<LiveEnd>();
  private unmounted = false;

  constructor(options: ControllerOptions = {}) {
    this.keptFiles = options.keptFiles;
    this.perio = new PerioMode(
      this,
      options.transcribePrerecordedAudio === undefined ? transcribeLater : options.transcribePrerecordedAudio,
    );
  }

  // --- store ---

  latest = (): AppState => this.state;
  generation = (): number => this.chatGeneration;
  promptRun = (): string | null => this.askedBy;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dispatch = (action: AppAction): void => {
    const before = this.state;
    const after = appReducer(before, action);
    if (after === before) return;
    this.state = after;
    if (after.messages !== before.messages || after.conversationId !== before.conversationId) this.scheduleSave();
    for (const listener of [...this.listeners]) listener();
  };

  // --- life ---

  mount(): void {
    this.unmounted = false;
    if (this.unsubscribe) return;
    this.unsubscribe = subscribeWorkflowEvents({
      onThinking: (text, payload: WorkflowThinkingEvent) =>
        this.runs.receive({
          executionId: payload?.execution_id ?? null,
          apply: () => this.dispatch(appActions.thinking(text)),
        }),
      onPrompt: (payload: WorkflowPromptEvent) =>
        this.runs.receive({
          executionId: payload?.execution_id ?? null,
          apply: () => {
            this.askedBy = payload.execution_id;
            this.dispatch(
              appActions.prompt({
                message: payload.message,
                options: payload.options,
                promptType: payload.prompt_type,
              }),
            );
          },
        }),
      onMessage: (payload: WorkflowMessageEvent) =>
        this.runs.receive({
          executionId: payload?.execution_id ?? null,
          apply: () => this.dispatch(appActions.message(payload.message)),
        }),
      onComplete: (payload: WorkflowCompleteEvent) =>
        this.runs.receive({ executionId: payload?.execution_id ?? null, apply: () => this.onRunComplete(payload) }),
      onStarted: (payload: WorkflowStartedEvent) =>
        this.runs.receive({
          executionId: payload?.execution_id ?? null,
          apply: () => this.dispatch(appActions.thinking(`Starting: ${payload.workflow_name}`)),
        }),
    });
    if (!this.leftoversFinished) {
      this.leftoversFinished = true;
      void this.finishLeftovers();
    }
  }

  /**
   * Appointments that a Kelm that ended during them left kept here are finished as their end
   * would have; what cannot be sent yet is said, and tried again during this run.
   */
  private finishLeftovers = (): Promise<void> => {
    this.leftovers = new LeftoverRounds(this.keptFiles, (outcomes) => {
      outcomes.forEach(sayLeftover);
      sayOthersKept(outcomes);
    });
    return this.leftovers.start();
  };

  unmount(): void {
    this.unmounted = true;
    this.leftovers?.stop();
    this.leftovers = null;
    for (const end of this.liveEnds) end.stop();
    this.liveEnds.clear();
    this.leftoversFinished = false;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.flushSave();
  }

  private onRunComplete(event: WorkflowCompleteEvent): void {
    const role = this.runs.roleOf(event.execution_id);
    if (this.askedBy === event.execution_id) this.askedBy = null;
    if (event.execution_id === this.state.executionId) {
      this.dispatch(appActions.complete(event));
    } else {
      // A followed run that is not the one on screen: say how it ended, keep the status.
      this.dispatch(appActions.message(completionText(event)));
    }
    if (role === "chat") this.runs.forget("chat");
    if (role === "perio") this.perio.onComplete(event);
  }

  // --- conversation saving ---

  private scheduleSave(): void {
    const { conversationId, messages } = this.state;
    // A save pending for a conversation that is leaving the screen goes out now.
    if (this.pendingSave && this.pendingSave.id !== conversationId) this.flushSave();
    if (this.pendingSave) clearTimeout(this.pendingSave.timer);
    this.pendingSave = null;
    if (conversationId === null || messages.length === 0) return;
    const timer = setTimeout(() => this.flushSave(), SAVE_DELAY_MS);
    this.pendingSave = { timer, id: conversationId, messages };
  }

  /** Sends a scheduled save now; nothing when none is pending. */
  flushSave(): void {
    const pending = this.pendingSave;
    if (!pending) return;
    clearTimeout(pending.timer);
    this.pendingSave = null;
    void persistConversation({
      id: pending.id,
      updatedAt: new Date().toISOString(),
      messages: toStoredMessages(pending.messages),
    });
  }

  // --- requests ---

  submitTask = (input: RequestInput): Promise<void> => submitTask(this, input);
  provideVariables = (values: Record<string, string>): Promise<void> => provideVariables(this, values);
  provideInlineVariable = (text: string): Promise<void> => provideInlineVariable(this, text);
  respondToWorkflowPrompt = (text: string): Promise<void> => respondToWorkflowPrompt(this, text);

  /** "New Chat": the conversation on screen is saved as it stands and left behind. */
  reset = (): void => {
    this.flushSave();
    this.chatGeneration += 1;
    this.runs.forget("chat");
    this.askedBy = null;
    this.dispatch({ type: "RESET" });
  };

  // --- perio ---

  processPerio = (
    text?: string | null,
    audio?: Blob | null,
    audioType?: string | null,
    heardWhole = true,
  ): Promise<void> => this.perio.processPerio(text, audio, audioType, heardWhole);
  retryPerioFill = (
    appointmentId: string,
    rawTranscription?: string | null,
    exactPatient?: string | null,
    exactPatientDob?: string | null,
  ): Promise<void> => this.perio.retryPerioFill(appointmentId, rawTranscription, exactPatient, exactPatientDob);

  // --- appointment sessions ---

  startAppointmentSession = async (): Promise<void> => {
    // One session at a time: a second start while one starts or runs does nothing.
    if (this.startingSession || this.state.appointmentId !== null) return;
    this.startingSession = true;
    try {
      let templates;
      try {
        templates = await listNoteTemplates();
      } catch (failure) {
        toast.error("Could not verify note templates", { description: errorText(failure), ...UNTIL_DISMISSED });
        this.dispatch({ type: "OPEN_NOTE_TEMPLATES" });
        return;
      }
      // The list loaded: a new user simply has none yet.
      if (templates.length === 0) {
        toast.info(NO_TEMPLATES_YET, { description: CREATE_A_TEMPLATE, ...UNTIL_DISMISSED });
        this.dispatch({ type: "OPEN_NOTE_TEMPLATES" });
        return;
      }
      let appointmentId: string;
      try {
        appointmentId = (await createAppointment()).appointmentId;
      } catch (failure) {
        console.error("Failed to start appointment:", errorText(failure));
        return;
      }
      this.chatGeneration += 1;
      this.runs.forget("chat");
      this.dispatch({ type: "START_APPOINTMENT", payload: appointmentId });
      void loadLiveEnd().catch(() => undefined);
      void queryClient.invalidateQueries({ queryKey: queryKeys.appointments });
      const title = await appointmentTitle();
      if (this.state.appointmentId !== appointmentId) return;
      this.dispatch(appActions.start({ text: title }));
    } finally {
      this.startingSession = false;
    }
  };

  /**
   * The transcript and the recording live nowhere else but here and in the kept folder: what
   * fails is tried again until it is sent or the page goes away.
   */
  private sendLiveEnd = async (input: LiveEndInput): Promise<void> => {
    const { appointmentId } = input;
    // Said before the first request goes: the detail screen opens at once.
    sendingStep(appointmentId, input.audio ? "recording" : "end");
    let end: LiveEnd;
    try {
      const { LiveEnd } = await loadLiveEnd();
      end = new LiveEnd(input, () => this.liveEnds.delete(end));
    } catch (failure) {
      // Only a page that lost its files gets here: the folder kept on this computer holds the
      // appointment for the next start, and "Try again" fetches the chunk once more.
      const reason = errorText(failure);
      console.error("Background endAppointment failed:", reason);
      sendingStep(appointmentId, null);
      const again = () => this.sendLiveEnd(input);
      waitsUnsent(appointmentId, reason, again);
      toast.error(reason, {
        id: `end-${appointmentId}`,
        description: "The appointment's transcript was not saved yet.",
        duration: Infinity,
        action: { label: "Try again", onClick: () => void again() },
      });
      return;
    }
    // A controller gone meanwhile stops what it started; the kept folder still holds the rest.
    if (this.unmounted) return end.stop();
    this.liveEnds.add(end);
    await end.start();
  };

  endAppointmentSession = (input: EndSessionInput = {}): void => {
    const state = this.state;
    const appointmentId = state.appointmentId;
    if (!appointmentId) return;
    const live = (input.finalText ?? "").trim();
    const stored = state.appointmentTranscript.trim();
    const transcript = live.length > stored.length ? live : stored;
    const audio = input.audioBlob && input.audioBlob.size > 0 ? input.audioBlob : null;
    const noteTemplateId = input.noteTemplateId || null;
    const durationMs = audio ? input.audioDurationMs : null;
    const durationSec = typeof durationMs === "number" ? Math.round(durationMs / 1000) : null;
    const audioType = audio ? appointmentAudioType(input.audioMimeType, audio.type) : "";
    void this.sendLiveEnd({
      appointmentId,
      transcript,
      noteTemplateId,
      durationSec,
      audio: audio ? { blob: audio, type: audioType } : null,
    });
    this.dispatch({ type: "END_APPOINTMENT", payload: { appointmentId } });
  };

  leaveAppointmentSession = async (): Promise<void> => {
    const { appointmentId, conversationId } = this.state;
    if (appointmentId) keptRecording(appointmentId)?.discard();
    await Promise.all([
      appointmentId
        ? deleteAppointment(appointmentId).then(
            () => queryClient.invalidateQueries({ queryKey: queryKeys.appointments }),
            (failure) => console.error("Failed to delete appointment on leave:", errorText(failure)),
          )
        : null,
      conversationId
        ? deleteConversation(conversationId).catch((failure) =>
            console.error("Failed to delete conversation on leave:", errorText(failure)),
          )
        : null,
    ]);
    this.dispatch({ type: "LEAVE_APPOINTMENT_SESSION" });
  };

  toggleRecording = (): void => this.dispatch({ type: "TOGGLE_RECORDING" });
  setTranscript = (text: string): void => this.dispatch({ type: "SET_TRANSCRIPT", payload: text });

  // --- navigation ---

  openAppointmentsList = (): void => this.dispatch({ type: "OPEN_APPOINTMENTS_LIST" });
  openAppointmentDetail = (id: string): void => this.dispatch({ type: "OPEN_APPOINTMENT_DETAIL", payload: id });
  closeAppointmentView = (): void => this.dispatch({ type: "CLOSE_APPOINTMENT_VIEW" });
  openNoteTemplates = (): void => this.dispatch({ type: "OPEN_NOTE_TEMPLATES" });
  openNoteTemplateDetail = (id: string): void => this.dispatch({ type: "OPEN_NOTE_TEMPLATE_DETAIL", payload: id });
  backToNoteTemplateList = (): void => this.dispatch({ type: "BACK_NOTE_TEMPLATE_LIST" });
}
