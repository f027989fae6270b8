// The main window's application state and its reducer.
//
// The reducer is pure: every id and time a new message needs travels in its action, made
// by the action creators below where the action is dispatched, so replaying an action
// gives the same state.

import type { ChatMessage, ChatRole, InputKind } from "@/cloud/chat";
import type { WorkflowCompleteEvent, WorkflowMatchResult, WorkflowRunResult } from "@/bridge/native";

export type AppStatus =
  "idle" | "thinking" | "need_variables" | "executing" | "awaiting_input" | "complete" | "error" | "in_appointment";

export type PerioStatus = "idle" | "parsing" | "ready" | "failed";
export type PerioPhase = "idle" | "sending" | "analyzing" | "storing" | "filling" | "done" | "failed";
export type AppView = "chat" | "appointments-list" | "appointment-detail" | "note-templates" | "note-template-detail";

export interface MissingVariable {
  name: string;
  description: string;
}

export interface AppState {
  status: AppStatus;
  messages: ChatMessage[];
  matchResult: WorkflowMatchResult | null;
  missingVariables: MissingVariable[];
  variables: Record<string, string>;
  /** The run being followed; "legacy" during a fallback run through the step executor. */
  executionId: string | null;
  conversationId: string | null;
  /** Set exactly while a live appointment session runs. */
  appointmentId: string | null;
  appointmentTranscript: string;
  isRecording: boolean;
  perioStatus: PerioStatus;
  perioPhase: PerioPhase;
  perioError: string | null;
  /** After a chart EXACT saved: what was typed into it. */
  perioSaved: string | null;
  /** The saved chart's end text said that something was not entered or not checked. */
  perioSavedWarning: boolean;
  view: AppView;
  viewAppointmentId: string | null;
  viewNoteTemplateId: string | null;
}

export const LEGACY_EXECUTION_ID = "legacy";

export const initialAppState: Readonly<AppState> = Object.freeze({
  status: "idle",
  messages: [],
  matchResult: null,
  missingVariables: [],
  variables: {},
  executionId: null,
  conversationId: null,
  appointmentId: null,
  appointmentTranscript: "",
  isRecording: false,
  perioStatus: "idle",
  perioPhase: "idle",
  perioError: null,
  perioSaved: null,
  perioSavedWarning: false,
  view: "chat",
  viewAppointmentId: null,
  viewNoteTemplateId: null,
}) as AppState;

/** The id and time of a message an action may add, made where the action is dispatched. */
export interface Stamp {
  id: string;
  at: Date;
}

export interface UserMessageFields {
  text: string;
  messageId: string;
  at: Date;
  inputKind?: InputKind;
  audioS3Key?: string | null;
  audioMimeType?: string;
  transcription?: string | null;
}

export interface NewMessage {
  id: string;
  timestamp: Date;
  role: ChatRole;
  content: string;
  inputKind?: InputKind;
  thinkingLines?: string[];
  isThinkingActive?: boolean;
  promptOptions?: string[];
  promptType?: string | null;
  audioS3Key?: string | null;
  audioMimeType?: string;
  transcription?: string | null;
}

export interface PromptPayload {
  message: string;
  options?: string[] | null;
  promptType?: string | null;
}

export type PerioStatusPayload = {
  status: PerioStatus;
  phase?: PerioPhase;
  error?: string | null;
  saved?: string | null;
  /** `saved` carries the run's note on what was not entered or not checked. */
  savedWarning?: boolean;
};

export type AppAction =
  | { type: "START"; payload: UserMessageFields & { conversationId: string } }
  | { type: "FOLLOW_UP_USER"; payload: UserMessageFields }
  | { type: "ADD_MESSAGE"; payload: NewMessage }
  | { type: "SET_FIRST_USER_CONTENT"; payload: string }
  | { type: "SET_MATCH"; payload: WorkflowMatchResult }
  | { type: "NEED_VARIABLES"; payload: MissingVariable[] }
  | { type: "SET_VARIABLES"; payload: Record<string, string> }
  | { type: "START_EXECUTION"; payload: string }
  | { type: "WORKFLOW_THINKING"; payload: { text: string; stamp: Stamp } }
  | { type: "WORKFLOW_PROMPT"; payload: PromptPayload & { stamp: Stamp } }
  | { type: "WORKFLOW_MESSAGE"; payload: { message: string; stamp: Stamp } }
  | { type: "WORKFLOW_COMPLETE"; payload: { event: Partial<WorkflowCompleteEvent>; stamp: Stamp } }
  | { type: "COMPLETE"; payload: WorkflowRunResult }
  | { type: "ERROR"; payload: string }
  | { type: "RESET" }
  | { type: "START_APPOINTMENT"; payload: string }
  | { type: "SET_TRANSCRIPT"; payload: string }
  | { type: "TOGGLE_RECORDING" }
  | { type: "END_APPOINTMENT"; payload: { appointmentId: string } }
  | { type: "OPEN_APPOINTMENTS_LIST" }
  | { type: "OPEN_APPOINTMENT_DETAIL"; payload: string }
  | { type: "CLOSE_APPOINTMENT_VIEW" }
  | { type: "OPEN_NOTE_TEMPLATES" }
  | { type: "OPEN_NOTE_TEMPLATE_DETAIL"; payload: string }
  | { type: "BACK_NOTE_TEMPLATE_LIST" }
  | { type: "LEAVE_APPOINTMENT_SESSION" }
  | { type: "PERIO_STATUS"; payload: PerioStatusPayload }
  | { type: "PERIO_PHASE"; payload: PerioPhase };

export const WORKFLOW_DONE_TEXT = "Workflow completed successfully.";

function userMessage(fields: UserMessageFields): ChatMessage {
  const message: ChatMessage = {
    id: fields.messageId,
    role: "user",
    content: fields.text,
    timestamp: fields.at,
    isThinkingActive: false,
    inputKind: fields.inputKind ?? "text",
  };
  if (fields.audioS3Key !== undefined) message.audioS3Key = fields.audioS3Key;
  if (fields.audioMimeType !== undefined) message.audioMimeType = fields.audioMimeType;
  if (fields.transcription !== undefined) message.transcription = fields.transcription;
  return message;
}

function toMessage(fields: NewMessage): ChatMessage {
  const { isThinkingActive, inputKind, ...rest } = fields;
  const message: ChatMessage = { ...rest, isThinkingActive: isThinkingActive ?? false, inputKind: inputKind ?? "text" };
  for (const key of Object.keys(message) as (keyof ChatMessage)[]) {
    if (message[key] === undefined) delete message[key];
  }
  return message;
}

function activeThinkingIndex(messages: readonly ChatMessage[]): number {
  const last = messages.length - 1;
  return last >= 0 && messages[last].role === "thinking" && messages[last].isThinkingActive ? last : -1;
}

/** The messages with the active thinking message, if any, made inactive. */
function closeThinking(messages: readonly ChatMessage[]): ChatMessage[] {
  const index = activeThinkingIndex(messages);
  if (index < 0) return [...messages];
  const copy = [...messages];
  copy[index] = { ...copy[index], isThinkingActive: false };
  return copy;
}

function assistant(stamp: Stamp, content: string): ChatMessage {
  return { id: stamp.id, role: "assistant", content, timestamp: stamp.at, isThinkingActive: false, inputKind: "text" };
}

export function completionText(event: Partial<WorkflowCompleteEvent>): string {
  if (event.success === true) {
    const result = event.result;
    return typeof result === "string" && result.trim() !== "" ? result : WORKFLOW_DONE_TEXT;
  }
  const error = event.error;
  return `Something went wrong: ${typeof error === "string" && error !== "" ? error : "Unknown error"}`;
}

const PERIO_IDLE = {
  perioStatus: "idle",
  perioPhase: "idle",
  perioError: null,
  perioSaved: null,
  perioSavedWarning: false,
} as const;

export function appReducer(state: AppState, action: AppAction): AppState {
  switch (action.type) {
    case "START": {
      const inSession = state.status === "in_appointment" || state.appointmentId !== null;
      return {
        ...initialAppState,
        conversationId: action.payload.conversationId,
        status: inSession ? "in_appointment" : "thinking",
        appointmentId: state.appointmentId,
        appointmentTranscript: state.appointmentTranscript,
        isRecording: state.isRecording,
        messages: [userMessage(action.payload)],
      };
    }
    case "FOLLOW_UP_USER":
      return {
        ...state,
        status: "thinking",
        matchResult: null,
        missingVariables: [],
        messages: [...state.messages, userMessage(action.payload)],
      };
    case "ADD_MESSAGE":
      return { ...state, messages: [...state.messages, toMessage(action.payload)] };
    case "SET_FIRST_USER_CONTENT": {
      const first = state.messages[0];
      if (!first || first.role !== "user") return state;
      return { ...state, messages: [{ ...first, content: action.payload }, ...state.messages.slice(1)] };
    }
    case "SET_MATCH":
      return { ...state, matchResult: action.payload, variables: { ...(action.payload.extracted_variables ?? {}) } };
    case "NEED_VARIABLES":
      return { ...state, status: "need_variables", missingVariables: action.payload };
    case "SET_VARIABLES":
      return { ...state, variables: { ...state.variables, ...action.payload }, missingVariables: [] };
    case "START_EXECUTION":
      return { ...state, status: "executing", executionId: action.payload };
    case "WORKFLOW_THINKING": {
      const { text, stamp } = action.payload;
      const index = activeThinkingIndex(state.messages);
      if (index >= 0) {
        const messages = [...state.messages];
        const active = messages[index];
        messages[index] = { ...active, thinkingLines: [...(active.thinkingLines ?? []), text] };
        return { ...state, messages };
      }
      const thinking: ChatMessage = {
        id: stamp.id,
        role: "thinking",
        content: "",
        timestamp: stamp.at,
        thinkingLines: [text],
        isThinkingActive: true,
        inputKind: "text",
      };
      return { ...state, messages: [...state.messages, thinking] };
    }
    case "WORKFLOW_PROMPT": {
      const { message, options, promptType, stamp } = action.payload;
      const prompt = assistant(stamp, message);
      if (options != null) prompt.promptOptions = options;
      prompt.promptType = promptType ?? null;
      return { ...state, status: "awaiting_input", messages: [...closeThinking(state.messages), prompt] };
    }
    case "WORKFLOW_MESSAGE": {
      const { message, stamp } = action.payload;
      return { ...state, messages: [...closeThinking(state.messages), assistant(stamp, message)] };
    }
    case "WORKFLOW_COMPLETE": {
      const { event, stamp } = action.payload;
      return {
        ...state,
        status: event.success === true ? "complete" : "error",
        executionId: null,
        messages: [...closeThinking(state.messages), assistant(stamp, completionText(event))],
      };
    }
    case "COMPLETE":
      return { ...state, status: "complete" };
    case "ERROR":
      return { ...state, status: "error" };
    case "RESET":
      return { ...initialAppState };
    case "START_APPOINTMENT":
      return {
        ...initialAppState,
        status: "in_appointment",
        appointmentId: action.payload,
        appointmentTranscript: "",
        isRecording: true,
        ...PERIO_IDLE,
      };
    case "SET_TRANSCRIPT":
      return { ...state, appointmentTranscript: action.payload };
    case "TOGGLE_RECORDING":
      return { ...state, isRecording: !state.isRecording };
    case "END_APPOINTMENT":
      return {
        ...state,
        status: "idle",
        appointmentId: null,
        isRecording: false,
        ...PERIO_IDLE,
        view: "appointment-detail",
        viewAppointmentId: action.payload.appointmentId,
        viewNoteTemplateId: null,
      };
    case "OPEN_APPOINTMENTS_LIST":
      return { ...state, view: "appointments-list", viewAppointmentId: null, viewNoteTemplateId: null };
    case "OPEN_APPOINTMENT_DETAIL":
      return { ...state, view: "appointment-detail", viewAppointmentId: action.payload, viewNoteTemplateId: null };
    case "CLOSE_APPOINTMENT_VIEW":
      return { ...state, view: "chat", viewAppointmentId: null, viewNoteTemplateId: null };
    case "OPEN_NOTE_TEMPLATES":
      return { ...state, view: "note-templates", viewAppointmentId: null, viewNoteTemplateId: null };
    case "OPEN_NOTE_TEMPLATE_DETAIL":
      return { ...state, view: "note-template-detail", viewAppointmentId: null, viewNoteTemplateId: action.payload };
    case "BACK_NOTE_TEMPLATE_LIST":
      return { ...state, view: "note-templates", viewNoteTemplateId: null };
    case "LEAVE_APPOINTMENT_SESSION":
      return { ...state, status: "idle", appointmentId: null, isRecording: false, ...PERIO_IDLE };
    case "PERIO_STATUS": {
      const { status, phase, error, saved, savedWarning } = action.payload;
      return {
        ...state,
        perioStatus: status,
        perioPhase: phase ?? state.perioPhase,
        perioError: error ?? null,
        perioSaved: saved ?? null,
        perioSavedWarning: Boolean(saved) && savedWarning === true,
      };
    }
    case "PERIO_PHASE":
      return { ...state, perioPhase: action.payload };
    default:
      return state;
  }
}

// --- action creators: the impure edge, where ids and times are made ---

export function newId(): string {
  return crypto.randomUUID();
}

export function stamp(): Stamp {
  return { id: newId(), at: new Date() };
}

export interface UserInput {
  text: string;
  messageId?: string;
  inputKind?: InputKind;
  audioS3Key?: string | null;
  audioMimeType?: string;
  transcription?: string | null;
}

function userFields(input: UserInput): UserMessageFields {
  const fields: UserMessageFields = { text: input.text, messageId: input.messageId ?? newId(), at: new Date() };
  if (input.inputKind !== undefined) fields.inputKind = input.inputKind;
  if (input.audioS3Key !== undefined) fields.audioS3Key = input.audioS3Key;
  if (input.audioMimeType !== undefined) fields.audioMimeType = input.audioMimeType;
  if (input.transcription !== undefined) fields.transcription = input.transcription;
  return fields;
}

export const appActions = {
  start(input: UserInput & { conversationId?: string }): AppAction {
    return { type: "START", payload: { ...userFields(input), conversationId: input.conversationId ?? newId() } };
  },
  followUp(input: UserInput): AppAction {
    return { type: "FOLLOW_UP_USER", payload: userFields(input) };
  },
  addMessage(message: Omit<NewMessage, "id" | "timestamp"> & { id?: string }): AppAction {
    const { id, ...rest } = message;
    return { type: "ADD_MESSAGE", payload: { ...rest, id: id ?? newId(), timestamp: new Date() } };
  },
  assistant(content: string): AppAction {
    return appActions.addMessage({ role: "assistant", content });
  },
  user(content: string): AppAction {
    return appActions.addMessage({ role: "user", content });
  },
  thinking(text: string): AppAction {
    return { type: "WORKFLOW_THINKING", payload: { text, stamp: stamp() } };
  },
  prompt(prompt: PromptPayload): AppAction {
    return { type: "WORKFLOW_PROMPT", payload: { ...prompt, stamp: stamp() } };
  },
  message(message: string): AppAction {
    return { type: "WORKFLOW_MESSAGE", payload: { message, stamp: stamp() } };
  },
  complete(event: Partial<WorkflowCompleteEvent>): AppAction {
    return { type: "WORKFLOW_COMPLETE", payload: { event, stamp: stamp() } };
  },
};

/** The selectors the frame uses to choose a screen. */
export function activeScreen(state: AppState): "session" | AppView | "home" {
  if (state.appointmentId !== null) return "session";
  if (state.view !== "chat") return state.view;
  return state.status === "idle" ? "home" : "chat";
}
