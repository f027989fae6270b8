import { describe, expect, it } from "vitest";
import {
  activeScreen,
  appActions,
  appReducer,
  initialAppState,
  type AppAction,
  type AppState,
  type Stamp,
} from "@/state/appState";
import type { ChatMessage } from "@/cloud/chat";
import type { WorkflowMatchResult } from "@/bridge/native";

const T0 = new Date("2026-03-01T10:00:00.000Z");
const T1 = new Date("2026-03-01T10:00:05.000Z");
const at = (id: string, when = T1): Stamp => ({ id, at: when });

function run(actions: AppAction[], from: AppState = initialAppState): AppState {
  return actions.reduce(appReducer, from);
}

function start(text = "search patient Smith", conversationId = "c1"): AppAction {
  return { type: "START", payload: { text, messageId: "u1", at: T0, conversationId } };
}

const thinking = (text: string, id = `t-${text}`): AppAction => ({
  type: "WORKFLOW_THINKING",
  payload: { text, stamp: at(id) },
});

const session: AppState = {
  ...initialAppState,
  status: "in_appointment",
  appointmentId: "a1",
  appointmentTranscript: "upper right",
  isRecording: false,
  perioStatus: "parsing",
  perioPhase: "filling",
  perioError: "old",
  messages: [{ id: "x", role: "user", content: "old", timestamp: T0, isThinkingActive: false }],
  conversationId: "old-c",
  view: "note-templates",
};

const match: WorkflowMatchResult = {
  matched: true,
  workflow: null,
  workflow_id: "system-search-patient",
  extracted_variables: { patient_name: "Smith" },
  missing_variables: [],
  confidence: 0.9,
  error: null,
};

describe("the reducer is pure", () => {
  it("gives equal states for the same actions and leaves the input untouched", () => {
    const actions = [start(), thinking("a"), thinking("b")];
    const frozen = structuredClone(session);
    expect(run(actions)).toEqual(run(actions));
    run(actions, session);
    expect(session).toEqual(frozen);
  });

  it("takes every id and time from the action", () => {
    const state = run([
      start(),
      { type: "ADD_MESSAGE", payload: { id: "m9", timestamp: T1, role: "assistant", content: "hi" } },
    ]);
    expect(state.messages.map((m) => [m.id, m.timestamp])).toEqual([
      ["u1", T0],
      ["m9", T1],
    ]);
  });

  it("leaves the state alone for an unknown type", () => {
    const state = run([start()]);
    expect(appReducer(state, { type: "NOPE" } as unknown as AppAction)).toBe(state);
  });
});

describe("requests", () => {
  it("START outside a session begins a fresh conversation in thinking", () => {
    const dirty = { ...run([start("first", "c0"), thinking("a")]), view: "appointments-list" as const };
    const state = appReducer(dirty, start("second", "c2"));
    expect(state).toEqual({
      ...initialAppState,
      status: "thinking",
      conversationId: "c2",
      messages: [
        { id: "u1", role: "user", content: "second", timestamp: T0, isThinkingActive: false, inputKind: "text" },
      ],
    });
  });

  it("START during a session keeps the session and replaces the messages", () => {
    const state = appReducer(session, start("Ann's Appointment", "c3"));
    expect(state.status).toBe("in_appointment");
    expect(state.appointmentId).toBe("a1");
    expect(state.appointmentTranscript).toBe("upper right");
    expect(state.isRecording).toBe(false);
    expect(state.conversationId).toBe("c3");
    expect(state.messages.map((m) => m.content)).toEqual(["Ann's Appointment"]);
  });

  it("a voice message keeps its recording's fields", () => {
    const state = appReducer(initialAppState, {
      type: "START",
      payload: {
        text: "add patient Ann",
        messageId: "v1",
        at: T0,
        conversationId: "c",
        inputKind: "voice",
        audioS3Key: "k/v1.webm",
        audioMimeType: "audio/webm",
        transcription: "add patient Ann",
      },
    });
    expect(state.messages[0]).toMatchObject({
      inputKind: "voice",
      audioS3Key: "k/v1.webm",
      audioMimeType: "audio/webm",
      transcription: "add patient Ann",
    });
  });

  it("FOLLOW_UP_USER appends and clears the match and the missing variables", () => {
    const before = run([
      start(),
      { type: "SET_MATCH", payload: match },
      { type: "NEED_VARIABLES", payload: [{ name: "n", description: "d" }] },
    ]);
    const state = appReducer(before, { type: "FOLLOW_UP_USER", payload: { text: "again", messageId: "u2", at: T1 } });
    expect(state.status).toBe("thinking");
    expect(state.matchResult).toBeNull();
    expect(state.missingVariables).toEqual([]);
    expect(state.variables).toEqual({ patient_name: "Smith" });
    expect(state.conversationId).toBe("c1");
    expect(state.messages.map((m) => m.id)).toEqual(["u1", "u2"]);
  });

  it.each<[string, ChatMessage["role"][], string[]]>([
    ["a user message first", ["user"], ["Ann's Appointment"]],
    ["an assistant message first", ["assistant", "user"], ["old", "old"]],
    ["no message", [], []],
  ])("SET_FIRST_USER_CONTENT with %s", (_name, roles, contents) => {
    const messages = roles.map((role, i) => ({
      id: `m${i}`,
      role,
      content: "old",
      timestamp: T0,
      isThinkingActive: false,
    }));
    const before = { ...initialAppState, messages };
    const state = appReducer(before, { type: "SET_FIRST_USER_CONTENT", payload: "Ann's Appointment" });
    expect(state.messages.map((m) => m.content)).toEqual(contents);
    if (roles[0] !== "user") expect(state).toBe(before);
  });

  it("SET_MATCH takes the extracted variables; SET_VARIABLES merges over them and empties the missing list", () => {
    const state = run([
      start(),
      { type: "SET_MATCH", payload: { ...match, extracted_variables: { a: "1", b: "2" } } },
      { type: "NEED_VARIABLES", payload: [{ name: "c", description: "the c" }] },
      { type: "SET_VARIABLES", payload: { b: "3", c: "4" } },
    ]);
    expect(state.variables).toEqual({ a: "1", b: "3", c: "4" });
    expect(state.missingVariables).toEqual([]);
    expect(state.status).toBe("need_variables");
  });

  it.each<[AppAction, Partial<AppState>]>([
    [
      { type: "START_EXECUTION", payload: "e1" },
      { status: "executing", executionId: "e1" },
    ],
    [{ type: "ERROR", payload: "boom" }, { status: "error" }],
    [
      {
        type: "COMPLETE",
        payload: {
          success: false,
          workflow_id: "w",
          workflow_name: "W",
          steps_executed: 0,
          total_steps: 1,
          duration_ms: 1,
          error_message: "x",
          step_results: [],
        },
      },
      { status: "complete" },
    ],
  ])("%j", (action, expected) => {
    expect(appReducer(run([start()]), action)).toMatchObject(expected);
  });
});

describe("workflow events in the conversation", () => {
  it("thinking lines gather in one active message until something else is said", () => {
    const state = run([
      start(),
      thinking("Starting: Search"),
      thinking("Reading"),
      {
        type: "WORKFLOW_PROMPT",
        payload: { message: "Which one?", options: ["A", "B"], promptType: "choice", stamp: at("p") },
      },
      thinking("Entering"),
      thinking("Typing"),
    ]);
    const summary = state.messages.map((m) => [m.role, m.thinkingLines ?? m.content, m.isThinkingActive]);
    expect(summary).toEqual([
      ["user", "search patient Smith", false],
      ["thinking", ["Starting: Search", "Reading"], false],
      ["assistant", "Which one?", false],
      ["thinking", ["Entering", "Typing"], true],
    ]);
    expect(state.messages[3].id).toBe("t-Entering");
  });

  it.each<[string, { options?: string[] | null }, string[] | undefined]>([
    ["options", { options: ["Yes", "No"] }, ["Yes", "No"]],
    ["null options", { options: null }, undefined],
    ["no options", {}, undefined],
  ])("a prompt with %s", (_name, extra, expected) => {
    const state = run([
      start(),
      thinking("a"),
      { type: "WORKFLOW_PROMPT", payload: { message: "Pick", promptType: null, stamp: at("p"), ...extra } },
    ]);
    const prompt = state.messages[2];
    expect(state.status).toBe("awaiting_input");
    expect(prompt).toMatchObject({ role: "assistant", content: "Pick", promptType: null });
    expect("promptOptions" in prompt).toBe(expected !== undefined);
    expect(prompt.promptOptions).toEqual(expected);
    expect(state.messages[1].isThinkingActive).toBe(false);
  });

  it("a message closes the thinking and keeps the status", () => {
    const state = run([
      start(),
      { type: "START_EXECUTION", payload: "e" },
      thinking("a"),
      { type: "WORKFLOW_MESSAGE", payload: { message: "Summary", stamp: at("m") } },
    ]);
    expect(state.status).toBe("executing");
    expect(state.messages.slice(1).map((m) => [m.role, m.isThinkingActive, m.content])).toEqual([
      ["thinking", false, ""],
      ["assistant", false, "Summary"],
    ]);
  });

  it.each<[string, object, string, string]>([
    ["success with a result", { success: true, result: "Patient added." }, "Patient added.", "complete"],
    ["success with an empty result", { success: true, result: "" }, "Workflow completed successfully.", "complete"],
    ["success with a null result", { success: true, result: null }, "Workflow completed successfully.", "complete"],
    ["failure with an error", { success: false, error: "No window" }, "Something went wrong: No window", "error"],
    ["failure without an error", { success: false, error: null }, "Something went wrong: Unknown error", "error"],
  ])("completion: %s", (_name, event, text, status) => {
    const state = run([
      start(),
      { type: "START_EXECUTION", payload: "e" },
      thinking("a"),
      { type: "WORKFLOW_COMPLETE", payload: { event, stamp: at("done") } },
    ]);
    expect(state.status).toBe(status);
    expect(state.executionId).toBeNull();
    expect(state.messages.at(-1)).toMatchObject({ id: "done", role: "assistant", content: text });
    expect(state.messages[1].isThinkingActive).toBe(false);
  });

  it("a thinking line without a user message still opens a thinking message", () => {
    const state = run([thinking("alone", "t")]);
    expect(state.messages).toEqual([
      {
        id: "t",
        role: "thinking",
        content: "",
        timestamp: T1,
        thinkingLines: ["alone"],
        isThinkingActive: true,
        inputKind: "text",
      },
    ]);
  });
});

describe("appointment sessions", () => {
  it("START_APPOINTMENT starts from initial with the session's fields", () => {
    const state = appReducer(session, { type: "START_APPOINTMENT", payload: "a2" });
    expect(state).toEqual({
      ...initialAppState,
      status: "in_appointment",
      appointmentId: "a2",
      isRecording: true,
    });
  });

  it("END_APPOINTMENT shows the detail and keeps the conversation", () => {
    const state = appReducer(session, { type: "END_APPOINTMENT", payload: { appointmentId: "a1" } });
    expect(state).toEqual({
      ...session,
      status: "idle",
      appointmentId: null,
      isRecording: false,
      perioStatus: "idle",
      perioPhase: "idle",
      perioError: null,
      view: "appointment-detail",
      viewAppointmentId: "a1",
      viewNoteTemplateId: null,
    });
  });

  it("LEAVE_APPOINTMENT_SESSION ends the session and keeps view and messages", () => {
    const state = appReducer(session, { type: "LEAVE_APPOINTMENT_SESSION" });
    expect(state).toEqual({
      ...session,
      status: "idle",
      appointmentId: null,
      isRecording: false,
      perioStatus: "idle",
      perioPhase: "idle",
      perioError: null,
    });
  });

  it("transcript and recording flag", () => {
    const state = run([
      { type: "START_APPOINTMENT", payload: "a" },
      { type: "SET_TRANSCRIPT", payload: "upper right one" },
      { type: "TOGGLE_RECORDING" },
    ]);
    expect([state.appointmentTranscript, state.isRecording]).toEqual(["upper right one", false]);
    expect(appReducer(state, { type: "TOGGLE_RECORDING" }).isRecording).toBe(true);
  });

  it("RESET returns to the initial state from anywhere", () => {
    expect(appReducer(session, { type: "RESET" })).toEqual(initialAppState);
  });
});

describe("perio fields", () => {
  const base: AppState = { ...initialAppState, perioStatus: "parsing", perioPhase: "storing", perioError: "was" };
  it.each<[string, AppAction, [string, string, string | null]]>([
    [
      "status alone keeps the phase and clears the error",
      { type: "PERIO_STATUS", payload: { status: "parsing" } },
      ["parsing", "storing", null],
    ],
    [
      "status with phase and error",
      { type: "PERIO_STATUS", payload: { status: "failed", phase: "failed", error: "Nothing recorded yet" } },
      ["failed", "failed", "Nothing recorded yet"],
    ],
    ["phase alone", { type: "PERIO_PHASE", payload: "filling" }, ["parsing", "filling", "was"]],
  ])("%s", (_name, action, expected) => {
    const state = appReducer(base, action);
    expect([state.perioStatus, state.perioPhase, state.perioError]).toEqual(expected);
  });
});

describe("navigation", () => {
  const from: AppState = {
    ...initialAppState,
    view: "appointment-detail",
    viewAppointmentId: "a",
    viewNoteTemplateId: "t",
  };
  it.each<[AppAction, Pick<AppState, "view" | "viewAppointmentId" | "viewNoteTemplateId">]>([
    [
      { type: "OPEN_APPOINTMENTS_LIST" },
      { view: "appointments-list", viewAppointmentId: null, viewNoteTemplateId: null },
    ],
    [
      { type: "OPEN_APPOINTMENT_DETAIL", payload: "a9" },
      { view: "appointment-detail", viewAppointmentId: "a9", viewNoteTemplateId: null },
    ],
    [{ type: "CLOSE_APPOINTMENT_VIEW" }, { view: "chat", viewAppointmentId: null, viewNoteTemplateId: null }],
    [{ type: "OPEN_NOTE_TEMPLATES" }, { view: "note-templates", viewAppointmentId: null, viewNoteTemplateId: null }],
    [
      { type: "OPEN_NOTE_TEMPLATE_DETAIL", payload: "t9" },
      { view: "note-template-detail", viewAppointmentId: null, viewNoteTemplateId: "t9" },
    ],
    [{ type: "BACK_NOTE_TEMPLATE_LIST" }, { view: "note-templates", viewAppointmentId: "a", viewNoteTemplateId: null }],
  ])("%j", (action, expected) => {
    const state = appReducer(from, action);
    expect({
      view: state.view,
      viewAppointmentId: state.viewAppointmentId,
      viewNoteTemplateId: state.viewNoteTemplateId,
    }).toEqual(expected);
    expect(state.messages).toBe(from.messages);
  });

  it.each<[string, Partial<AppState>, string]>([
    ["a running session wins over any view", { appointmentId: "a", view: "note-templates" }, "session"],
    ["a view other than chat", { view: "appointments-list" }, "appointments-list"],
    ["chat while idle", {}, "home"],
    ["chat with a request", { status: "thinking" }, "chat"],
  ])("screen: %s", (_name, patch, screen) => {
    expect(activeScreen({ ...initialAppState, ...patch })).toBe(screen);
  });
});

describe("action creators", () => {
  it("make a fresh id and time at each dispatch", () => {
    const a = appActions.assistant("x");
    const b = appActions.assistant("x");
    if (a.type !== "ADD_MESSAGE" || b.type !== "ADD_MESSAGE") throw new Error("wrong type");
    expect(a.payload.id).not.toBe(b.payload.id);
    expect(a.payload.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.payload.timestamp).toBeInstanceOf(Date);
  });

  it("keep the ids they are given", () => {
    const action = appActions.start({ text: "t", messageId: "m", conversationId: "c" });
    expect(action).toMatchObject({ type: "START", payload: { messageId: "m", conversationId: "c" } });
  });
});
