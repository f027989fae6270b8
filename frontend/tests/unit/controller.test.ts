import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, installHost, json, never, stall, text, type FakeHost, type RecordedRequest } from "./fakes";
import { DICTATION_CUT } from "@/state/perio";

vi.mock("sonner", () => {
  const toast = Object.assign(vi.fn(), { error: vi.fn(), info: vi.fn(), success: vi.fn(), dismiss: vi.fn() });
  return { toast };
});

type Respond = (cmd: string, args: Record<string, unknown>) => unknown;
type Route = (request: RecordedRequest) => Response | Promise<Response> | undefined;

interface Setup {
  host: FakeHost;
  requests: RecordedRequest[];
  controller: import("@/state/controller").AppController;
  toast: { error: ReturnType<typeof vi.fn>; info: ReturnType<typeof vi.fn> };
  state(): import("@/state/appState").AppState;
  texts(): string[];
  calls(cmd: string): { id: number; args: Record<string, unknown> }[];
}

const SEARCH = {
  id: "search-patient",
  name: "Search Patient",
  description: "",
  trigger_patterns: [],
  step_count: 3,
  variable_count: 1,
  success_count: 0,
  failure_count: 0,
  requires_note_template: false,
};

function matchOf(overrides: Record<string, unknown> = {}) {
  return {
    matched: true,
    workflow: SEARCH,
    workflow_id: SEARCH.id,
    extracted_variables: { patient_name: "Smith" },
    missing_variables: [],
    confidence: 1,
    error: null,
    ...overrides,
  };
}

async function setup(respond: Respond, route: Route = () => undefined): Promise<Setup> {
  vi.resetModules();
  localStorage.setItem("kelm_access_token", "tok");
  const requests = installFetch(async (request) => (await route(request)) ?? json(200, {}));
  const host = installHost(respond);
  const { AppController } = await import("@/state/controller");
  const { workflowListenersReady } = await import("@/state/workflowEvents");
  const { toast } = await import("sonner");
  const controller = new AppController();
  controller.mount();
  mounted.push(controller);
  await workflowListenersReady();
  return {
    host,
    requests,
    controller,
    toast: vi.mocked(toast) as unknown as Setup["toast"],
    state: () => controller.latest(),
    texts: () =>
      controller
        .latest()
        .messages.map((m) => (m.role === "thinking" ? `[${(m.thinkingLines ?? []).join(" | ")}]` : m.content)),
    calls: (cmd) =>
      host.posted
        .filter((p) => p.cmd === cmd)
        .map((p) => ({ id: p.id as number, args: p.args as Record<string, unknown> })),
  };
}

// Payloads in the native shapes, execution id first.
const ev = {
  started: (id: string, name = "Search Patient") =>
    ["workflow:started", { execution_id: id, workflow_name: name, total_nodes: 3 }] as const,
  thinking: (id: string, text: string) => ["workflow:thinking", { execution_id: id, text }] as const,
  message: (id: string, message: string) => ["workflow:message", { execution_id: id, message }] as const,
  prompt: (id: string, message: string, options: string[] | null) =>
    ["workflow:prompt", { execution_id: id, message, options }] as const,
  complete: (id: string, fields: Record<string, unknown> = {}) =>
    [
      "workflow:complete",
      {
        execution_id: id,
        workflow_id: SEARCH.id,
        workflow_name: SEARCH.name,
        success: true,
        result: "Found Smith.",
        error: null,
        elapsed_ms: 5,
        llm_input_tokens: 0,
        llm_output_tokens: 0,
        llm_calls: 0,
        deepgram_audio_ms: 0,
        llm_cost_micro_usd: 0,
        deepgram_cost_micro_usd: 0,
        ...fields,
      },
    ] as const,
};

function send(host: FakeHost, ...events: (readonly [string, unknown])[]) {
  for (const [name, payload] of events) host.event(name, payload);
}

beforeEach(() => {
  vi.useFakeTimers();
});

// A controller left mounted would hear a later test's "online" and send through its fetch.
const mounted: { unmount(): void }[] = [];

afterEach(() => {
  for (const controller of mounted.splice(0)) controller.unmount();
  vi.useRealTimers();
});

describe("the workflow listeners", () => {
  it("are registered once per page, in order, each after the one before", async () => {
    vi.resetModules();
    const host = installHost();
    const { subscribeWorkflowEvents, workflowListenersReady } = await import("@/state/workflowEvents");
    const listens = () => host.posted.filter((p) => p.cmd === "plugin:event|listen");
    const noop = { onThinking() {}, onPrompt() {}, onMessage() {}, onComplete() {}, onStarted() {} };
    subscribeWorkflowEvents(noop);
    subscribeWorkflowEvents(noop);
    expect(listens()).toHaveLength(1);
    await workflowListenersReady();
    expect(listens().map((p) => (p.args as { event: string }).event)).toEqual([
      "workflow:thinking",
      "workflow:prompt",
      "workflow:message",
      "workflow:complete",
      "workflow:started",
    ]);
  });
});

describe("requests in words", () => {
  it("a match with every variable is worded, started and followed to its end", async () => {
    const t = await setup((cmd) =>
      cmd === "match_system_command" ? matchOf() : cmd === "start_workflow" ? "e1" : undefined,
    );
    void t.controller.submitTask("  search patient Smith ");
    expect(t.state().status).toBe("thinking");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.calls("match_system_command")[0].args).toEqual({ input: "search patient Smith" });
    await vi.advanceTimersByTimeAsync(400);
    expect(t.calls("start_workflow")[0].args).toEqual({
      workflowId: "search-patient",
      variables: { patient_name: "Smith" },
      appointmentId: null,
      perioLayout: null,
    });
    expect(t.state()).toMatchObject({ status: "executing", executionId: "e1" });
    send(t.host, ev.thinking("e1", "Reading"), ev.complete("e1"));
    expect(t.texts()).toEqual([
      "search patient Smith",
      'Understood. I\'ll search for "Smith".',
      "[Reading]",
      "Found Smith.",
    ]);
    expect(t.state()).toMatchObject({ status: "complete", executionId: null });
  });

  it.each([
    ["no match", matchOf({ matched: false }), "No matching workflow found"],
    ["no workflow", matchOf({ workflow: null }), "No matching workflow found"],
  ])("%s ends with the hint", async (_name, match, _error) => {
    const t = await setup((cmd) => (cmd === "match_system_command" ? match : undefined));
    void t.controller.submitTask("do the thing");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.texts().at(-1)).toBe(
      'I couldn\'t find a matching workflow for your request. Try saying something like "add patient John Smith" or "search patient Smith".',
    );
    expect(t.state().status).toBe("error");
  });

  it("a failing match is reported with its text", async () => {
    const t = await setup((cmd) => (cmd === "match_system_command" ? new Error("model offline") : undefined));
    void t.controller.submitTask("search patient Smith");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.texts().at(-1)).toBe("Sorry, something went wrong: model offline");
    expect(t.state().status).toBe("error");
  });

  it.each([
    ["Search Patient", "Smith", 'Understood. I\'ll search for "Smith".'],
    ["Search and Add Patient", "Smith", 'Understood. I\'ll search for "Smith".'],
    ["Add Patient", "Ann Lee", 'Understood. I\'ll add a new patient "Ann Lee".'],
    ["Open Schedule", "x", "Understood. I'll complete this task."],
  ])("a workflow named %j is worded by its name", async (name, value, said) => {
    const t = await setup((cmd) =>
      cmd === "match_system_command"
        ? matchOf({ workflow: { ...SEARCH, name }, extracted_variables: { v: value } })
        : undefined,
    );
    void t.controller.submitTask("request");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.texts().at(-1)).toBe(said);
  });

  it("a missing variable is asked for, answered inline, and the run starts without the second", async () => {
    const t = await setup((cmd) =>
      cmd === "match_system_command"
        ? matchOf({
            workflow: { ...SEARCH, name: "Add Patient" },
            extracted_variables: {},
            missing_variables: [
              { name: "patient_name", description: "Patient Name" },
              { name: "dob", description: "Date of birth" },
            ],
          })
        : cmd === "start_workflow"
          ? "e2"
          : undefined,
    );
    void t.controller.submitTask("add a patient");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.texts().at(-1)).toBe("I can help you add a patient. What's the patient name?");
    expect(t.state().status).toBe("need_variables");
    void t.controller.provideInlineVariable("Ann Lee");
    await vi.advanceTimersByTimeAsync(600);
    expect(t.texts().slice(-2)).toEqual(["Ann Lee", 'Got it! Adding patient "Ann Lee" now...']);
    expect(t.calls("start_workflow")[0].args.variables).toEqual({ patient_name: "Ann Lee" });
    expect(t.state().executionId).toBe("e2");
  });

  it("a prompt is answered into the run that asked, by an option", async () => {
    const t = await setup((cmd) =>
      cmd === "match_system_command"
        ? matchOf()
        : cmd === "start_workflow"
          ? "e3"
          : cmd === "respond_to_prompt"
            ? null
            : undefined,
    );
    void t.controller.submitTask("search patient Smith");
    await vi.advanceTimersByTimeAsync(700);
    send(t.host, ev.prompt("e3", "Which Smith?", ["Ann Smith", "Bob Smith"]));
    expect(t.state().status).toBe("awaiting_input");
    expect(t.state().messages.at(-1)?.promptOptions).toEqual(["Ann Smith", "Bob Smith"]);
    await t.controller.respondToWorkflowPrompt("Bob Smith");
    expect(t.calls("respond_to_prompt")[0].args).toEqual({ executionId: "e3", response: "Bob Smith" });
    expect(t.state()).toMatchObject({ status: "executing", executionId: "e3" });
  });

  it("a failed answer is reported", async () => {
    const t = await setup((cmd) =>
      cmd === "match_system_command"
        ? matchOf()
        : cmd === "start_workflow"
          ? "e4"
          : cmd === "respond_to_prompt"
            ? new Error("No active execution")
            : undefined,
    );
    void t.controller.submitTask("search patient Smith");
    await vi.advanceTimersByTimeAsync(700);
    send(t.host, ev.prompt("e4", "Sure?", null));
    await t.controller.respondToWorkflowPrompt("yes");
    expect(t.texts().at(-1)).toBe("Failed to send response: No active execution");
    expect(t.state().status).toBe("error");
  });
});

describe("the first request's title", () => {
  const perioMatch = matchOf({ workflow: { ...SEARCH, name: "Perio Charting" }, workflow_id: "system-perio-charting" });

  it("a first request for perio charting reads as the patient's appointment; a follow-up changes nothing", async () => {
    const t = await setup((cmd) =>
      cmd === "match_system_command"
        ? perioMatch
        : cmd === "check_exact_status"
          ? { patient_display_name: " Ann Lee " }
          : undefined,
    );
    void t.controller.submitTask("chart perio");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.texts()[0]).toBe("Ann Lee's Appointment");
    t.controller.dispatch({ type: "ERROR", payload: "x" });
    void t.controller.submitTask("chart perio again");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.texts()[0]).toBe("Ann Lee's Appointment");
    expect(t.texts()).toContain("chart perio again");
    expect(t.calls("check_exact_status")).toHaveLength(1);
  });

  it.each([
    ["no patient", () => ({ patient_display_name: "  " })],
    ["a failing status", () => new Error("Exact PMS is not running")],
  ])("with %s it reads Appointment Notetaking", async (_name, status) => {
    const t = await setup((cmd) =>
      cmd === "match_system_command" ? perioMatch : cmd === "check_exact_status" ? status() : undefined,
    );
    void t.controller.submitTask("chart perio");
    await vi.advanceTimersByTimeAsync(300);
    expect(t.texts()[0]).toBe("Appointment Notetaking");
  });
});

describe("voice requests", () => {
  it("a failed upload keeps the message without a recording key", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const t = await setup(
      (cmd) => (cmd === "match_system_command" ? matchOf({ matched: false }) : undefined),
      (r) => (r.path.endsWith("/audio-upload-url") ? json(500, { error: "no bucket" }) : undefined),
    );
    void t.controller.submitTask({
      text: "search patient Smith",
      messageId: "v1",
      inputKind: "voice",
      audioBlob: new Blob(["abc"], { type: "audio/webm" }),
      audioMimeType: "audio/webm",
      transcription: "search patient Smith",
    });
    await vi.advanceTimersByTimeAsync(300);
    expect(t.state().messages[0]).toMatchObject({
      id: "v1",
      inputKind: "voice",
      transcription: "search patient Smith",
    });
    expect(t.state().messages[0].audioS3Key).toBeUndefined();
    expect(errors).toHaveBeenCalledWith("audio upload to S3 failed", expect.anything());
  });
});

describe("the start and its fallback", () => {
  it.each([
    [
      "a workflow with steps runs through the step executor 1.6 s later",
      3,
      'Done! Successfully completed "Search Patient" in 42ms.',
      1,
    ],
    ["a workflow without steps is not run again", 0, "Sorry, execution failed: Exact PMS is not running", 0],
  ])("%s", async (_name, steps, last, legacyCalls) => {
    const t = await setup((cmd) =>
      cmd === "match_system_command"
        ? matchOf({ workflow: { ...SEARCH, step_count: steps } })
        : cmd === "start_workflow"
          ? new Error("Exact PMS is not running")
          : cmd === "execute_system_workflow"
            ? {
                success: true,
                workflow_id: SEARCH.id,
                workflow_name: "Search Patient",
                steps_executed: 3,
                total_steps: 3,
                duration_ms: 42,
                error_message: null,
                step_results: [],
              }
            : undefined,
    );
    void t.controller.submitTask("search patient Smith");
    await vi.advanceTimersByTimeAsync(700);
    if (legacyCalls) {
      expect(t.state().executionId).toBe("legacy");
      await vi.advanceTimersByTimeAsync(1599);
      expect(t.calls("execute_system_workflow")).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(t.calls("execute_system_workflow").map((c) => c.args)).toEqual(
      legacyCalls ? [{ workflowId: SEARCH.id, variables: { patient_name: "Smith" } }] : [],
    );
    expect(t.texts().at(-1)).toBe(last);
    expect(t.state().status).toBe(legacyCalls ? "complete" : "error");
  });
});

describe("the runs the controller follows", () => {
  async function startedRequest() {
    let startCall = 0;
    const t = await setup((cmd) => {
      if (cmd === "match_system_command") return matchOf();
      if (cmd === "start_workflow") startCall += 1;
      return undefined;
    });
    void t.controller.submitTask("search patient Smith");
    await vi.advanceTimersByTimeAsync(700);
    expect(startCall).toBe(1);
    return { ...t, startId: t.calls("start_workflow")[0].id };
  }

  it("holds the events sent before the start answers and applies them once the id is known", async () => {
    const t = await startedRequest();
    send(t.host, ev.started("e5"), ev.thinking("e5", "Starting workflow: Search Patient"));
    expect(t.texts()).toHaveLength(2);
    t.host.answer(t.startId, "e5");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.texts().at(-1)).toBe("[Starting: Search Patient | Starting workflow: Search Patient]");
    expect(t.state()).toMatchObject({ status: "executing", executionId: "e5" });
  });

  it("ignores every event of a run it does not follow", async () => {
    const t = await startedRequest();
    t.host.answer(t.startId, "mine");
    await vi.advanceTimersByTimeAsync(0);
    const before = t.state();
    send(
      t.host,
      ev.thinking("other", "x"),
      ev.message("other", "y"),
      ev.prompt("other", "Which?", ["a"]),
      ev.complete("other", { success: false, error: "old run" }),
    );
    expect(t.state()).toBe(before);
    expect(t.state()).toMatchObject({ status: "executing", executionId: "mine" });
  });

  it("drops held events of other runs once the start has answered", async () => {
    const t = await startedRequest();
    send(t.host, ev.thinking("stale", "left over"), ev.complete("stale"));
    t.host.answer(t.startId, "fresh");
    await vi.advanceTimersByTimeAsync(0);
    send(t.host, ev.thinking("stale", "late"));
    expect(t.texts().join("\n")).not.toMatch(/left over|late|Found Smith/);
    expect(t.state().executionId).toBe("fresh");
  });

  it("New Chat during a run: the run's end leaves the new conversation untouched", async () => {
    const t = await startedRequest();
    t.host.answer(t.startId, "e6");
    await vi.advanceTimersByTimeAsync(0);
    send(t.host, ev.thinking("e6", "Reading"));
    t.controller.reset();
    expect(t.state().status).toBe("idle");
    send(t.host, ev.thinking("e6", "Typing"), ev.complete("e6"));
    expect(t.state().messages).toEqual([]);
    expect(t.state().status).toBe("idle");
  });

  it("a start that answers after New Chat is not followed", async () => {
    const t = await startedRequest();
    t.controller.reset();
    t.host.answer(t.startId, "e7");
    await vi.advanceTimersByTimeAsync(0);
    send(t.host, ev.complete("e7"));
    expect(t.state()).toMatchObject({ status: "idle", executionId: null, messages: [] });
  });
});

describe("saving the conversation", () => {
  const saves = (requests: RecordedRequest[]) =>
    requests
      .filter((r) => r.method === "POST" && r.path.endsWith("/messages"))
      .map((r) => (r.body as { content: string }).content);

  it("ten quick changes give one save 400 ms after the last", async () => {
    const t = await setup(() => undefined);
    void t.controller.submitTask("hello");
    for (let i = 0; i < 9; i += 1) {
      await vi.advanceTimersByTimeAsync(30);
      t.controller.dispatch({
        type: "ADD_MESSAGE",
        payload: { id: `m${i}`, timestamp: new Date(), role: "assistant", content: `${i}` },
      });
    }
    await vi.advanceTimersByTimeAsync(399);
    expect(saves(t.requests)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runOnlyPendingTimersAsync();
    expect(saves(t.requests)).toHaveLength(10);
    const create = t.requests.find((r) => r.method === "POST" && r.path === "/api/chat/conversations");
    expect(create?.body).toMatchObject({ title: "hello" });
  });

  it.each([
    ["New Chat", (c: Setup["controller"]) => c.reset()],
    ["unmount", (c: Setup["controller"]) => c.unmount()],
    ["the start of a session", (c: Setup["controller"]) => c.dispatch({ type: "START_APPOINTMENT", payload: "a1" })],
  ])("a pending save is sent at %s", async (_name, act) => {
    const t = await setup(() => undefined);
    void t.controller.submitTask("hello");
    await vi.advanceTimersByTimeAsync(100);
    act(t.controller);
    await vi.advanceTimersByTimeAsync(0);
    await vi.runOnlyPendingTimersAsync();
    expect(saves(t.requests)).toEqual(["hello"]);
  });
});

describe("appointment sessions", () => {
  const templates = (items: unknown[]) => (r: RecordedRequest) =>
    r.path === "/api/note-templates"
      ? json(200, { items })
      : r.path === "/api/appointments"
        ? json(200, { appointmentId: "a1" })
        : undefined;

  it("starts once, titled by the patient in EXACT, even when asked twice", async () => {
    const t = await setup(
      (cmd) => (cmd === "check_exact_status" ? { patient_display_name: "  Ann Lee " } : undefined),
      templates([{ id: "t1", name: "SOAP", body: "", isDefault: true }]),
    );
    const first = t.controller.startAppointmentSession();
    const second = t.controller.startAppointmentSession();
    await Promise.all([first, second]);
    await t.controller.startAppointmentSession();
    expect(t.requests.filter((r) => r.method === "POST" && r.path === "/api/appointments")).toHaveLength(1);
    expect(t.state()).toMatchObject({ status: "in_appointment", appointmentId: "a1", isRecording: true });
    expect(t.texts()).toEqual(["Ann Lee's Appointment"]);
  });

  // An empty list loaded fine: it is said as news, not as a failure to load.
  it.each([
    [
      "an empty list",
      () => json(200, { items: [] }),
      "info",
      "No note templates yet",
      "Create a note template, then start the appointment.",
    ],
    ["a failure", () => json(500, { error: "db down" }), "error", "Could not verify note templates", "db down"],
  ] as const)(
    "with %s of templates opens the templates and creates nothing",
    async (_name, answer, kind, title, description) => {
      const t = await setup(
        () => undefined,
        (r) => (r.path === "/api/note-templates" ? answer() : undefined),
      );
      await t.controller.startAppointmentSession();
      expect(t.toast[kind]).toHaveBeenCalledWith(title, { description, duration: Infinity, closeButton: true });
      expect(t.state().view).toBe("note-templates");
      expect(t.requests.some((r) => r.path === "/api/appointments")).toBe(false);
    },
  );

  async function inSession(route: Route) {
    const t = await setup(
      (cmd) => (cmd === "check_exact_status" ? { patient_display_name: null } : undefined),
      (r) => route(r) ?? templates([{ id: "t1" }])(r),
    );
    await t.controller.startAppointmentSession();
    return t;
  }

  it.each([
    ["the longer live text", "upper right one two three", "upper", "upper right one two three"],
    ["the stored transcript when the live text is shorter", "upper", "upper right one", "upper right one"],
    ["the stored transcript on equal length", "abc", "xyz", "xyz"],
  ])("ending sends %s and shows the detail at once", async (_name, finalText, stored, sent) => {
    const t = await inSession(() => undefined);
    t.controller.setTranscript(stored);
    t.controller.endAppointmentSession({ finalText, noteTemplateId: "t1" });
    expect(t.state()).toMatchObject({ view: "appointment-detail", viewAppointmentId: "a1", appointmentId: null });
    // The end's code is a chunk of its own: the request follows its fetch.
    const end = () => t.requests.find((r) => r.path === "/api/appointments/a1/end");
    await vi.waitFor(() => expect(end()).toBeDefined(), { timeout: 10_000 });
    expect(end()?.body).toEqual({ transcript: sent, noteTemplateId: "t1" });
  });

  it("leaving deletes the appointment and the conversation, then ends the session", async () => {
    const t = await inSession(() => undefined);
    const conversationId = t.state().conversationId;
    await t.controller.leaveAppointmentSession();
    const deletes = t.requests.filter((r) => r.method === "DELETE").map((r) => r.path);
    expect(deletes.sort()).toEqual([`/api/appointments/a1`, `/api/chat/conversations/${conversationId}`].sort());
    expect(t.state()).toMatchObject({ status: "idle", appointmentId: null });
  });

  it("a failed end shows its text and keeps the transcript for another try", async () => {
    let failures = 1;
    const t = await inSession((r) =>
      r.path.endsWith("/end") && failures-- > 0 ? json(500, { error: "Transcript too large" }) : undefined,
    );
    t.controller.endAppointmentSession({ finalText: "words", noteTemplateId: "t1" });
    await vi.advanceTimersByTimeAsync(0);
    type Shown = [string, { action: { label: string; onClick(): void } }];
    const shown = () => (t.toast.error.mock.calls as Shown[]).filter(([text]) => text === "Transcript too large");
    await vi.waitFor(() => expect(shown()).toHaveLength(1), { timeout: 10_000 });
    const [text, options] = shown()[0]!;
    expect(text).toBe("Transcript too large");
    expect(options.action.label).toBe("Try again");
    options.action.onClick();
    await vi.waitFor(() => expect(t.requests.filter((r) => r.path === "/api/appointments/a1/end")).toHaveLength(2), {
      timeout: 10_000,
    });
    const ends = t.requests.filter((r) => r.path === "/api/appointments/a1/end").map((r) => r.body);
    expect(ends).toEqual([
      { transcript: "words", noteTemplateId: "t1" },
      { transcript: "words", noteTemplateId: "t1" },
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toHaveLength(1);
  });

  it("an end held back by its upload carries the recording's length, not the time the upload took", async () => {
    const t = await inSession((r) =>
      r.path.endsWith("/audio-upload-url")
        ? json(200, { url: "https://store.test/put", contentType: "audio/webm", s3Key: "k" })
        : r.url === "https://store.test/put"
          ? new Promise<Response>((resolve) => setTimeout(() => resolve(new Response(null, { status: 200 })), 32_000))
          : undefined,
    );
    const audio = new Blob(["opus"], { type: "audio/webm" });
    t.controller.endAppointmentSession({
      finalText: "words",
      noteTemplateId: "t1",
      audioBlob: audio,
      audioDurationMs: 25_400,
    });
    const ends = () => t.requests.filter((r) => r.path === "/api/appointments/a1/end");
    for (let spent = 0; spent < 60_000 && ends().length === 0; spent += 1000) await vi.advanceTimersByTimeAsync(1000);
    expect(ends().map((r) => r.body)).toEqual([{ transcript: "words", noteTemplateId: "t1", durationSec: 25 }]);
  });

  // The end of a live appointment: its recording's upload failing is said as a network failure is,
  // in plain words, and the transcript is still sent.
  it.each([
    [
      "refuses it with an error document",
      () =>
        text(
          503,
          '<?xml version="1.0"?><Error><Code>ServiceUnavailable</Code><Message>Reduce your rate</Message></Error>',
        ),
      "The object store did not take the upload (HTTP 503).",
    ],
    ["takes it and never answers", never, "The object store did not answer within 90 s."],
    ["stops taking it after its first bytes", stall, "The object store took no more of the upload for 228 s."],
  ])(
    "a store that %s: the upload is said failed with a plain reason and the end still goes",
    async (_name, store, reason) => {
      const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
      const t = await inSession((r) =>
        r.path.endsWith("/audio-upload-url")
          ? json(200, { url: "https://store.test/put", contentType: "audio/webm", s3Key: "k" })
          : r.url === "https://store.test/put"
            ? store(r)
            : undefined,
      );
      t.toast.error.mockClear();
      const audio = new Blob(["opus"], { type: "audio/webm" });
      t.controller.endAppointmentSession({ finalText: "words", noteTemplateId: "t1", audioBlob: audio });
      type Shown = [string, { description?: string; action: { label: string } }];
      const notUploaded = "The appointment's recording was not uploaded yet. Kelm tries again by itself.";
      const shown = () =>
        (t.toast.error.mock.calls as Shown[]).filter(([, options]) => options?.description === notUploaded);
      for (let spent = 0; spent < 300_000 && shown().length === 0; spent += 1000)
        await vi.advanceTimersByTimeAsync(1000);
      expect(shown().map(([title, options]) => [title, options.description, options.action.label])).toEqual([
        [reason, notUploaded, "Try again"],
      ]);
      await vi.advanceTimersByTimeAsync(0);
      expect(t.requests.filter((r) => r.path === "/api/appointments/a1/end")).toHaveLength(1);
      expect(JSON.stringify(shown())).not.toContain("<");
      errors.mockRestore();
    },
  );
});

describe("a live end whose upload failed", () => {
  type Store = "down" | "quiet" | "up";
  type Shown = [string, { description?: string; action: { label: string; onClick(): void } }];

  /** A session whose store refuses (down), takes and never answers (quiet) or stores (up). */
  async function endedWith(store: () => Store, ends: Response[] = []) {
    const stored: string[] = [];
    const t = await setup(
      (cmd) => (cmd === "check_exact_status" ? { patient_display_name: null } : undefined),
      async (r) => {
        if (r.path === "/api/note-templates") return json(200, { items: [{ id: "t1" }] });
        if (r.path === "/api/appointments") return json(200, { appointmentId: "a1" });
        if (r.path.endsWith("/audio-upload-url")) {
          return json(200, { url: "https://store.test/put", contentType: "audio/webm", s3Key: "k" });
        }
        if (r.url === "https://store.test/put") {
          if (store() === "down") return text(503, "<Error><Code>ServiceUnavailable</Code></Error>");
          if (store() === "quiet") return never();
          stored.push(await (r.body as Blob).text());
          return new Response(null, { status: 200 });
        }
        return r.path.endsWith("/end") ? (ends.shift() ?? json(200, {})) : json(200, {});
      },
    );
    t.toast.error.mockClear();
    await t.controller.startAppointmentSession();
    const { RETRY_WAITS_MS } = await import("@/state/keptRecordings");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    t.controller.endAppointmentSession({
      finalText: "words",
      noteTemplateId: "t1",
      audioBlob: new Blob(["opus"], { type: "audio/webm" }),
      audioDurationMs: 25_400,
    });
    const said = (description: string) =>
      (t.toast.error.mock.calls as Shown[]).filter(([, options]) => options?.description?.startsWith(description));
    return {
      ...t,
      stored,
      waits: RETRY_WAITS_MS,
      puts: () => t.requests.filter((r) => r.url === "https://store.test/put"),
      ends: () => t.requests.filter((r) => r.path === "/api/appointments/a1/end").map((r) => r.body),
      notUploaded: () => said("The appointment's recording was not uploaded yet."),
      notEnded: () => said("The appointment's transcript was not saved yet."),
    };
  }

  /** Moves the fake clock in steps until `done` holds, for at most `limitMs`. */
  async function advanceUntil(done: () => boolean, limitMs: number, stepMs = 100) {
    for (let spent = 0; spent < limitMs && !done(); spent += stepMs) await vi.advanceTimersByTimeAsync(stepMs);
  }

  const END = { transcript: "words", noteTemplateId: "t1", durationSec: 25 };
  const allWaits = (waits: number[]) => waits.reduce((sum, ms) => sum + ms, 0);

  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["after the first wait", (t: Awaited<ReturnType<typeof endedWith>>) => vi.advanceTimersByTimeAsync(t.waits[0]!)],
    ["when the computer is back online", async () => void window.dispatchEvent(new Event("online"))],
    [
      "at once on Try again",
      async (t: Awaited<ReturnType<typeof endedWith>>) => t.notUploaded()[0]![1].action.onClick(),
    ],
  ])("is uploaded by itself %s, alone: the appointment is ended once", async (_name, trigger) => {
    let store: Store = "down";
    const t = await endedWith(() => store);
    await advanceUntil(() => t.notUploaded().length > 0 && t.ends().length > 0, 5000);
    expect(t.notUploaded().map(([, options]) => [options.description, options.action.label])).toEqual([
      ["The appointment's recording was not uploaded yet. Kelm tries again by itself.", "Try again"],
    ]);
    // The end is not held back by the recording.
    expect(t.ends()).toEqual([END]);
    store = "up";
    await trigger(t);
    await advanceUntil(() => t.stored.length > 0, 5000);
    expect(t.stored).toEqual(["opus"]);
    expect(t.puts()).toHaveLength(2);
    // Stored and ended: nothing is tried again, whatever comes.
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(allWaits(t.waits) + 60_000);
    expect(t.puts()).toHaveLength(2);
    expect(t.ends()).toEqual([END]);
  });

  it("once the waits have run out, only Try again tries again, and the appointment is still ended once", async () => {
    const t = await endedWith(() => "down");
    await vi.advanceTimersByTimeAsync(allWaits(t.waits) + 60_000);
    expect(t.puts()).toHaveLength(1 + t.waits.length);
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(t.puts()).toHaveLength(1 + t.waits.length);
    // The last toast no longer promises a try by itself.
    const last = t.notUploaded().at(-1)!;
    expect(last[1].description).toBe("The appointment's recording was not uploaded yet.");
    last[1].action.onClick();
    await advanceUntil(() => t.puts().length > 1 + t.waits.length, 5000);
    expect(t.puts()).toHaveLength(2 + t.waits.length);
    expect(t.ends()).toEqual([END]);
  });

  it("Try again during a try that hangs follows it: one upload at a time, the appointment ended once", async () => {
    let store: Store = "down";
    const t = await endedWith(() => store);
    await advanceUntil(() => t.notUploaded().length > 0, 5000);
    store = "quiet";
    await vi.advanceTimersByTimeAsync(t.waits[0]!);
    expect(t.puts()).toHaveLength(2);
    t.notUploaded()[0]![1].action.onClick();
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.puts()).toHaveLength(2);
    store = "up";
    // The hanging try fails by its answer's bound; the one asked meanwhile then runs.
    await advanceUntil(() => t.stored.length > 0, 120_000, 1000);
    expect(t.puts()).toHaveLength(3);
    expect(t.stored).toEqual(["opus"]);
    expect(t.ends()).toEqual([END]);
  });

  it("an end that failed is sent again by itself, once accepted never again, and the stored recording is not sent again", async () => {
    const t = await endedWith(() => "up", [json(503, { error: "Service unavailable" })]);
    await advanceUntil(() => t.notEnded().length > 0, 5000);
    expect(t.notEnded().map(([title, options]) => [title, options.description])).toEqual([
      ["Service unavailable", "The appointment's transcript was not saved yet. Kelm tries again by itself."],
    ]);
    expect(t.stored).toEqual(["opus"]);
    await vi.advanceTimersByTimeAsync(t.waits[0]!);
    expect(t.ends()).toEqual([END, END]);
    t.notEnded()[0]![1].action.onClick();
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(allWaits(t.waits) + 60_000);
    expect(t.ends()).toEqual([END, END]);
    expect(t.puts()).toHaveLength(1);
  });

  it("whose code cannot be fetched says so with Try again, sends nothing half, and Try again then sends it once", async () => {
    // As a page whose files went away after it loaded: the end's chunk does not come.
    vi.doMock("@/state/liveEnd", () => {
      throw new TypeError("Failed to fetch dynamically imported module");
    });
    try {
      const t = await endedWith(() => "up");
      await advanceUntil(() => t.notEnded().length > 0, 10_000);
      expect(t.notEnded().map(([title, options]) => [title, options.action.label])).toEqual([
        [expect.any(String), "Try again"],
      ]);
      expect([t.puts(), t.ends()]).toEqual([[], []]);
      // The files are back: the module registry forgets the failed fetch, as a browser does.
      vi.doUnmock("@/state/liveEnd");
      vi.resetModules();
      t.notEnded()[0]![1].action.onClick();
      // The chunk is fetched from the files again, which takes more than the fake clock's turns.
      await vi.waitFor(() => expect(t.ends()).toEqual([END]), { timeout: 10_000 });
      expect(t.stored).toEqual(["opus"]);
    } finally {
      vi.doUnmock("@/state/liveEnd");
    }
  });
});

describe("perio mode", () => {
  const PARSED = { sections: [], mobility: [], missing_teeth: [], warnings: [] };

  async function perioSession(respond: Respond, route: Route = () => undefined) {
    const t = await setup(
      (cmd, args) =>
        respond(cmd, args) ?? (cmd === "check_exact_status" ? { patient_display_name: "Ann Lee" } : undefined),
      (r) =>
        route(r) ??
        (r.path === "/api/note-templates"
          ? json(200, { items: [{ id: "t1" }] })
          : r.path === "/api/appointments"
            ? json(200, { appointmentId: "a1" })
            : undefined),
    );
    await t.controller.startAppointmentSession();
    return t;
  }

  const perioAnswers: Respond = (cmd) =>
    cmd === "parse_perio_transcript" ? PARSED : cmd === "start_workflow" ? "p1" : undefined;

  it("with no text spoken fails with Nothing recorded yet and sends nothing", async () => {
    const t = await perioSession(perioAnswers);
    await t.controller.processPerio("   ", new Blob(["x"]), "audio/webm");
    expect(t.state()).toMatchObject({
      perioStatus: "failed",
      perioPhase: "failed",
      perioError: "Nothing recorded yet",
    });
    expect(t.calls("parse_perio_transcript")).toEqual([]);
  });

  it("stores the envelope and starts the run with the cached layout", async () => {
    localStorage.setItem(
      "kelm_user_settings",
      '{"perioUpperTopLocation":"palatal","perioLowerTopLocation":"lingual","schemaVersion":1}',
    );
    const t = await perioSession(perioAnswers);
    await t.controller.processPerio("upper right one three two three");
    const put = t.requests.find((r) => r.method === "PUT" && r.path === "/api/appointments/a1/extractions/perio");
    expect(put?.body).toStrictEqual({
      type: "perio",
      schemaVersion: "1",
      model: "gemini-2.5-pro",
      createdAt: expect.any(String),
      data: PARSED,
      exactPatient: "Ann Lee",
    });
    expect(t.calls("start_workflow")[0].args).toEqual({
      workflowId: "system-perio-charting",
      variables: {
        raw_transcription: "upper right one three two three",
        perio_data: JSON.stringify(PARSED),
        exact_patient: "Ann Lee",
      },
      appointmentId: "a1",
      perioLayout: { upperTop: "palatal", lowerTop: "lingual" },
    });
    expect(t.state()).toMatchObject({ perioStatus: "parsing", perioPhase: "filling", executionId: "p1" });
  });

  it.each([
    ["shows no patient", () => ({ patient_display_name: null })],
    [
      "cannot be read",
      () => {
        throw new Error("Exact PMS is not running");
      },
    ],
  ])("when EXACT %s, the chart is kept for a refill and no run starts", async (_case, exactStatus) => {
    const t = await perioSession((cmd, args) =>
      cmd === "check_exact_status" ? exactStatus() : perioAnswers(cmd, args),
    );
    await t.controller.processPerio("upper right one three two three");
    const put = t.requests.find((r) => r.method === "PUT" && r.path === "/api/appointments/a1/extractions/perio");
    expect(put?.body).toMatchObject({ data: PARSED });
    expect(put?.body).not.toHaveProperty("exactPatient");
    expect(t.calls("start_workflow")).toEqual([]);
    expect(t.state()).toMatchObject({
      perioStatus: "failed",
      perioPhase: "failed",
      perioError: "Open the patient's file in EXACT first, then refill the chart.",
    });
  });

  it("keeps the patient EXACT has open with the chart and hands it to the run", async () => {
    const t = await perioSession((cmd, args) =>
      cmd === "check_exact_status" ? { patient_display_name: " Ann Lee " } : perioAnswers(cmd, args),
    );
    await t.controller.processPerio("upper right one three two three");
    const put = t.requests.find((r) => r.method === "PUT" && r.path === "/api/appointments/a1/extractions/perio");
    expect(put?.body).toMatchObject({ data: PARSED, exactPatient: "Ann Lee" });
    expect(t.calls("start_workflow")[0].args.variables).toEqual({
      raw_transcription: "upper right one three two three",
      perio_data: JSON.stringify(PARSED),
      exact_patient: "Ann Lee",
    });
  });

  it("keeps the open patient's date of birth beside the name and hands both to the run", async () => {
    const t = await perioSession((cmd, args) =>
      cmd === "check_exact_status"
        ? { patient_display_name: "John Smith", patient_date_of_birth: " 01/02/1980 " }
        : perioAnswers(cmd, args),
    );
    await t.controller.processPerio("upper right one three two three");
    const put = t.requests.find((r) => r.method === "PUT" && r.path === "/api/appointments/a1/extractions/perio");
    expect(put?.body).toMatchObject({ exactPatient: "John Smith", exactPatientDob: "01/02/1980" });
    expect(t.calls("start_workflow")[0].args.variables).toEqual({
      raw_transcription: "upper right one three two three",
      perio_data: JSON.stringify(PARSED),
      exact_patient: "John Smith",
      exact_patient_dob: "01/02/1980",
    });
  });

  it("shows analyzing only when the parse takes longer than 900 ms", async () => {
    let parseId = 0;
    const t = await perioSession((cmd) =>
      cmd === "parse_perio_transcript" ? ((parseId = 1), undefined) : perioAnswers(cmd, {}),
    );
    void t.controller.processPerio("upper right");
    await vi.advanceTimersByTimeAsync(899);
    expect(t.state().perioPhase).toBe("sending");
    await vi.advanceTimersByTimeAsync(1);
    expect([parseId, t.state().perioPhase]).toEqual([1, "analyzing"]);
  });

  it.each([
    [
      "the saved chart",
      { success: true, result: " Perio chart saved successfully. " },
      ["ready", "done", null],
      { status: "succeeded" },
    ],
    [
      "a saved chart whose end names what was not entered",
      { success: true, result: "Perio chart saved successfully. Not entered: 13 midbuccal recession -10." },
      ["ready", "done", null],
      { status: "succeeded" },
    ],
    [
      "a success without a patient file",
      { success: true, result: "Please open a patient file first, then try perio charting again." },
      ["failed", "failed", "Please open a patient file first, then try perio charting again."],
      { status: "failed", error: "Please open a patient file first, then try perio charting again." },
    ],
    [
      "a success without measurements",
      { success: true, result: "No perio measurements detected in this appointment." },
      ["failed", "failed", "No perio measurements detected in this appointment."],
      { status: "failed", error: "No perio measurements detected in this appointment." },
    ],
    [
      "a failure",
      { success: false, error: "Row pane not found" },
      ["failed", "failed", "Row pane not found"],
      { status: "failed", error: "Row pane not found" },
    ],
    [
      "a failure without text",
      { success: false, error: null },
      ["failed", "failed", "Perio workflow failed"],
      { status: "failed", error: "Perio workflow failed" },
    ],
    [
      "a cancel from the progress window",
      { success: false, error: "Prompt cancelled" },
      ["failed", "failed", "Perio fill cancelled."],
      { status: "failed", error: "Prompt cancelled" },
    ],
    [
      "a cancel while typing, whose chart dialog the run closed",
      {
        success: false,
        error:
          'Prompt cancelled. The Add Perio Chart dialog was closed with "Cancel"; nothing of this chart was saved in EXACT',
      },
      [
        "failed",
        "failed",
        'Perio fill cancelled. The Add Perio Chart dialog was closed with "Cancel"; nothing of this chart was saved in EXACT.',
      ],
      {
        status: "failed",
        error:
          'Prompt cancelled. The Add Perio Chart dialog was closed with "Cancel"; nothing of this chart was saved in EXACT',
      },
    ],
    [
      "a chart stopped before OK, whose dialog the run closed",
      {
        success: false,
        error:
          'The chart was stopped before "OK". The Add Perio Chart dialog was closed with "Cancel"; nothing of this chart was saved in EXACT',
      },
      [
        "failed",
        "failed",
        'Perio fill cancelled. The Add Perio Chart dialog was closed with "Cancel"; nothing of this chart was saved in EXACT.',
      ],
      {
        status: "failed",
        error:
          'The chart was stopped before "OK". The Add Perio Chart dialog was closed with "Cancel"; nothing of this chart was saved in EXACT',
      },
    ],
  ])("the run's end with %s", async (_name, fields, perio, record) => {
    const t = await perioSession(perioAnswers);
    await t.controller.processPerio("upper right");
    send(t.host, ev.complete("p1", { workflow_id: "system-perio-charting", ...fields }));
    expect([t.state().perioStatus, t.state().perioPhase, t.state().perioError]).toEqual(perio);
    await vi.advanceTimersByTimeAsync(0);
    const patch = t.requests.find(
      (r) => r.method === "PATCH" && r.path.endsWith("/workflow-runs/system-perio-charting"),
    );
    expect(patch?.body).toEqual(record);
  });

  it("after a saved chart says what went into EXACT: the count the run states, never the dictation's", async () => {
    // Dictated: 16 given twice on one row, 11's grade twice; 14 readings as said, 10 cells.
    const chart = {
      sections: [
        {
          jaw: "upper",
          type: "poc",
          location: "buccal",
          measurements: [
            { tooth: 16, values: [3, 2, 3], bleeding: [], suppuration: [] },
            { tooth: 15, values: [4, 3, 4], bleeding: [], suppuration: [] },
            { tooth: 16, values: [5, 2, 3], bleeding: [], suppuration: [] },
          ],
        },
        { jaw: "upper", type: "poc", location: "palatal", measurements: [{ tooth: 16, values: [2, 2, 2] }] },
      ],
      mobility: [
        {
          jaw: "upper",
          measurements: [
            { tooth: 11, grade: 1 },
            { tooth: 11, grade: 2 },
          ],
        },
      ],
      missing_teeth: [],
      warnings: [],
    };
    const t = await perioSession((cmd) =>
      cmd === "parse_perio_transcript" ? chart : cmd === "start_workflow" ? "p1" : undefined,
    );
    expect(t.state().perioSaved).toBeNull();
    const unread =
      "Typed but not read back, as EXACT does not show their cells, so not checked against the dictation: " +
      "Upper Poc Buccal, Upper Mobility (Palatal). Where EXACT's record differs from the dictation (a tooth " +
      "EXACT has as missing without greying its number), readings in these rows may sit on a neighbouring " +
      "tooth: check them in EXACT.";
    const ends: [string, string, boolean][] = [
      [
        "Perio chart saved successfully. Entered 10 readings on 3 teeth.",
        "Saved in EXACT: 10 readings on 3 teeth.",
        false,
      ],
      // What the end text adds to "saved" is shown with it, as a warning.
      [
        "Perio chart saved successfully. Entered 9 readings on 3 teeth. Not entered: 16 distobuccal pocket depth 25.",
        "Saved in EXACT: 9 readings on 3 teeth. Not entered: 16 distobuccal pocket depth 25.",
        true,
      ],
      // Rows typed but not read back: typed, not known to be saved as dictated, and named.
      [
        `Perio chart saved successfully. Entered 10 readings on 3 teeth. ${unread}`,
        `Typed into EXACT: 10 readings on 3 teeth. ${unread}`,
        true,
      ],
      // A bleeding-on-probing chart: marks went in, and no reading.
      [
        "Perio chart saved successfully. Entered 0 readings and 2 marks on 2 teeth.",
        "Saved in EXACT: 0 readings and 2 marks on 2 teeth.",
        false,
      ],
      [
        `Perio chart saved successfully. Entered 1 reading and 1 mark on 1 tooth. ${unread}`,
        `Typed into EXACT: 1 reading and 1 mark on 1 tooth. ${unread}`,
        true,
      ],
      // An older end text states no count: the page makes up none.
      ["Perio chart saved successfully.", "Saved in EXACT.", false],
      [
        "Perio chart saved successfully. Not entered: 13 midbuccal recession -10.",
        "Saved in EXACT. Not entered: 13 midbuccal recession -10.",
        true,
      ],
    ];
    for (const [result, line, warning] of ends) {
      await t.controller.processPerio("upper right");
      send(t.host, ev.complete("p1", { workflow_id: "system-perio-charting", success: true, result }));
      expect([t.state().perioSaved, t.state().perioSavedWarning]).toEqual([line, warning]);
    }
    // The next chart starts without the last one's summary.
    await t.controller.processPerio("upper right");
    expect(t.state().perioSaved).toBeNull();
  });

  it("completes the run record only after its creation settled", async () => {
    let releaseCreate!: () => void;
    const t = await perioSession(perioAnswers, (r) =>
      r.method === "POST" && r.path.endsWith("/workflow-runs")
        ? new Promise<Response>((resolve) => (releaseCreate = () => resolve(json(200, {}))))
        : undefined,
    );
    await t.controller.processPerio("upper right");
    send(
      t.host,
      ev.complete("p1", { workflow_id: "system-perio-charting", result: "Perio chart saved successfully." }),
    );
    await vi.advanceTimersByTimeAsync(50);
    const runRequests = () => t.requests.filter((r) => r.path.includes("/workflow-runs")).map((r) => r.method);
    expect(runRequests()).toEqual(["POST"]);
    releaseCreate();
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(runRequests()).toEqual(["POST", "PATCH"]));
  });

  it("another run's end leaves the perio fields alone", async () => {
    const t = await perioSession(perioAnswers);
    await t.controller.processPerio("upper right");
    send(
      t.host,
      ev.complete("p0", { workflow_id: "system-perio-charting", result: "Perio chart saved successfully." }),
    );
    expect(t.state()).toMatchObject({ perioStatus: "parsing", perioPhase: "filling" });
  });

  it("uses the service's transcript of the recording for the parse and the run", async () => {
    localStorage.setItem("kelm_access_token", "tok");
    const transcribe = vi.fn(async () => "upper right one two three");
    const t = await perioSession(perioAnswers);
    const { AppController } = await import("@/state/controller");
    const controller = new AppController({ transcribePrerecordedAudio: transcribe });
    controller.mount();
    controller.dispatch({ type: "START_APPOINTMENT", payload: "a1" });
    const audio = new Blob(["webm"], { type: "audio/webm" });
    await controller.processPerio("upper right won", audio, "audio/webm");
    expect(transcribe).toHaveBeenCalledWith("a1", audio, "audio/webm", "perio", "perio", "upper right won");
    expect(t.calls("parse_perio_transcript")[0].args).toEqual({
      transcript: "upper right one two three",
      appointmentId: "a1",
    });
    expect(t.calls("start_workflow")[0].args.variables).toMatchObject({
      raw_transcription: "upper right one two three",
    });
  });

  it.each([
    // [case, recording, the service's transcript, what is parsed (null: nothing charted)]
    ["a whole recording: its transcript is charted", true, "upper right one two three", "upper right one two three"],
    ["a whole recording the service could not transcribe", true, "", null],
    ["no recording of it", false, "", null],
  ])("a dictation not heard whole: %s", async (_name, recorded, transcript, parsed) => {
    localStorage.setItem("kelm_access_token", "tok");
    const transcribe = vi.fn(async (..._args: unknown[]) => transcript);
    const t = await perioSession(perioAnswers);
    const { AppController } = await import("@/state/controller");
    const controller = new AppController({ transcribePrerecordedAudio: transcribe });
    controller.mount();
    controller.dispatch({ type: "START_APPOINTMENT", payload: "a1" });
    const audio = recorded ? new Blob(["webm"], { type: "audio/webm" }) : null;
    await controller.processPerio("upper right one", audio, "audio/webm", false);
    if (parsed) {
      // The live text misses part of the dictation: it is no fallback.
      expect(transcribe.mock.calls[0]?.[5]).toBe("");
      expect(t.calls("parse_perio_transcript")[0].args).toMatchObject({ transcript: parsed });
      return;
    }
    expect(controller.latest()).toMatchObject({ perioStatus: "failed", perioError: DICTATION_CUT });
    expect(t.calls("parse_perio_transcript")).toEqual([]);
    expect(t.calls("start_workflow")).toEqual([]);
  });

  it("a newer dictation cancels the older one, whose parse is still stored", async () => {
    const parses: number[] = [];
    const t = await perioSession((cmd, args) => {
      if (cmd === "parse_perio_transcript") {
        parses.push(1);
        return parses.length === 1 ? undefined : { ...PARSED, warnings: [String(args.transcript)] };
      }
      return cmd === "start_workflow" ? "p2" : undefined;
    });
    const older = t.controller.processPerio("first try");
    await vi.advanceTimersByTimeAsync(0);
    await t.controller.processPerio("second try");
    const firstParse = t.calls("parse_perio_transcript")[0].id;
    t.host.answer(firstParse, { ...PARSED, warnings: ["first try"] });
    await older;
    await vi.advanceTimersByTimeAsync(0);
    expect(t.calls("start_workflow")).toHaveLength(1);
    expect(t.calls("start_workflow")[0].args.variables).toMatchObject({ raw_transcription: "second try" });
    expect(t.state()).toMatchObject({ perioStatus: "parsing", perioPhase: "filling", executionId: "p2" });
    const stored = t.requests.filter((r) => r.method === "PUT" && r.path.endsWith("/extractions/perio"));
    expect(stored.map((r) => (r.body as { data: { warnings: string[] } }).data.warnings[0]).sort()).toEqual([
      "first try",
      "second try",
    ]);
  });

  it("a refill starts the stored chart again and its end sets the perio fields", async () => {
    const t = await perioSession(perioAnswers, (r) =>
      r.path === "/api/appointments/a1/extractions/perio"
        ? json(200, { url: "https://store.test/perio.json" })
        : r.url === "https://store.test/perio.json"
          ? json(200, { type: "perio", schemaVersion: "1", model: "gemini-2.5-pro", createdAt: "x", data: PARSED })
          : undefined,
    );
    await t.controller.retryPerioFill("a1", null, " Ann Lee ");
    expect(t.calls("start_workflow")[0].args).toMatchObject({
      appointmentId: "a1",
      variables: { raw_transcription: "", perio_data: JSON.stringify(PARSED), exact_patient: "Ann Lee" },
    });
    expect(t.requests.some((r) => r.method === "POST" && r.path === "/api/appointments/a1/workflow-runs")).toBe(true);
    expect(t.state().perioStatus).toBe("idle");
    send(
      t.host,
      ev.complete("p1", { workflow_id: "system-perio-charting", result: "Perio chart saved successfully." }),
    );
    expect(t.state()).toMatchObject({ perioStatus: "ready", perioPhase: "done" });
  });

  it.each([
    [" 07/11/1975 ", { exact_patient_dob: "07/11/1975" }],
    [null, {}],
    ["  ", {}],
  ])("a refill hands the confirmed date of birth (%j) to the run beside the name", async (dob, added) => {
    const t = await perioSession(perioAnswers, (r) =>
      r.path === "/api/appointments/a1/extractions/perio"
        ? json(200, { url: "https://store.test/perio.json" })
        : r.url === "https://store.test/perio.json"
          ? json(200, { type: "perio", schemaVersion: "1", model: "gemini-2.5-pro", createdAt: "x", data: PARSED })
          : undefined,
    );
    await t.controller.retryPerioFill("a1", "text", "John Smith", dob);
    expect(t.calls("start_workflow")[0].args.variables).toEqual({
      raw_transcription: "text",
      perio_data: JSON.stringify(PARSED),
      exact_patient: "John Smith",
      ...added,
    });
  });

  it("a failing parse fails with its text and stores nothing", async () => {
    const t = await perioSession((cmd) =>
      cmd === "parse_perio_transcript" ? new Error("Model answered no JSON") : undefined,
    );
    await t.controller.processPerio("upper right");
    expect(t.state()).toMatchObject({ perioStatus: "failed", perioError: "Model answered no JSON" });
    expect(t.requests.some((r) => r.path.includes("/extractions/"))).toBe(false);
    expect(t.calls("start_workflow")).toEqual([]);
  });

  it("a refill without a stored extraction fails and starts nothing", async () => {
    const t = await perioSession(perioAnswers, (r) =>
      r.path.endsWith("/extractions/perio") ? json(404, { error: "Not found" }) : undefined,
    );
    await expect(t.controller.retryPerioFill("a1", "text", "Ann Lee")).rejects.toThrow(
      "No cached perio extraction found for this appointment",
    );
    expect(t.calls("start_workflow")).toEqual([]);
  });

  it.each([null, "", "   "])("a refill without a confirmed patient (%j) is refused and reads nothing", async (name) => {
    const t = await perioSession(perioAnswers);
    const before = t.requests.length;
    await expect(t.controller.retryPerioFill("a1", "text", name)).rejects.toThrow(
      "Open the patient's file in EXACT first, then refill the chart.",
    );
    expect(t.requests.length).toBe(before);
    expect(t.calls("start_workflow")).toEqual([]);
  });
});

describe("usage reporting", () => {
  async function reporter() {
    vi.resetModules();
    localStorage.setItem("kelm_access_token", "tok");
    const requests = installFetch(() => json(200, {}));
    const host = installHost();
    const { UsageReporter } = await import("@/state/useUsageReporter");
    const r = new UsageReporter();
    r.start();
    await vi.advanceTimersByTimeAsync(0);
    const batches = () =>
      requests.filter((q) => q.path === "/api/usage/cost-events").map((q) => (q.body as unknown[]).length);
    return { host, requests, r, batches };
  }
  const cost = (i: number) => ({ service: "workflow_llm", provider: "google", model: "m", costMicroUsd: i });

  it("250 events give three requests 1.5 s after the first", async () => {
    const { host, batches } = await reporter();
    for (let i = 0; i < 250; i += 1) host.event("cost:event", cost(i));
    await vi.advanceTimersByTimeAsync(1499);
    expect(batches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runOnlyPendingTimersAsync();
    await vi.runOnlyPendingTimersAsync();
    expect(batches()).toEqual([100, 100, 50]);
  });

  it("events left at unmount go in requests of at most 100", async () => {
    const { host, r, batches } = await reporter();
    for (let i = 0; i < 230; i += 1) host.event("cost:event", cost(i));
    r.stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(batches()).toEqual([100, 100, 30]);
  });

  it("a perio run's end is reported with its outcome", async () => {
    const { host, requests } = await reporter();
    host.event(
      "workflow:complete",
      ev.complete("p", { workflow_id: "system-perio-charting", result: "Perio chart saved successfully." })[1],
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.find((q) => q.path === "/api/usage/batch")?.body).toMatchObject({ workflowOutcome: "saved" });
  });
});

describe("the refill's patient check", () => {
  const open = { name: "John Smith", dateOfBirth: "07/11/1975" };

  it.each([
    ["the same name and date", { name: " john  smith ", dateOfBirth: "07/11/1975" }, true],
    ["the same name, another date", { name: "John Smith", dateOfBirth: "01/02/1980" }, false],
    ["the same name, no date recorded (an older record)", { name: "John Smith", dateOfBirth: null }, true],
    ["another name", { name: "Ann Lee", dateOfBirth: "07/11/1975" }, false],
    ["no patient recorded", null, false],
  ])("%s", async (_case, dictatedFor, same) => {
    const { isSamePatient } = await import("@/state/perio");
    expect(isSamePatient(dictatedFor, open)).toBe(same);
    // EXACT showing no date: the same only when the chart names none either.
    expect(isSamePatient(dictatedFor, { ...open, dateOfBirth: null })).toBe(
      dictatedFor !== null && _case !== "another name" && !dictatedFor.dateOfBirth,
    );
  });

  it.each([
    [
      { name: "John Smith", dateOfBirth: "01/02/1980" },
      "EXACT has John Smith (date of birth 07/11/1975) open, but this chart was dictated for John Smith (date of birth 01/02/1980).",
    ],
    [
      { name: "Ann Lee", dateOfBirth: "01/02/1980" },
      "EXACT has John Smith open, but this chart was dictated for Ann Lee.",
    ],
    [null, "This chart's patient was not recorded, so it cannot be checked against John Smith."],
  ])("warns plainly, naming the dates when only they differ (%j)", async (dictatedFor, warning) => {
    const { patientWarning } = await import("@/state/perio");
    expect(patientWarning(dictatedFor, open)).toBe(warning);
  });

  it.each([
    [
      { exactPatient: " John Smith ", exactPatientDob: " 01/02/1980 " },
      { name: "John Smith", dateOfBirth: "01/02/1980" },
    ],
    [{ exactPatient: "John Smith" }, { name: "John Smith", dateOfBirth: null }],
    [{ exactPatientDob: "01/02/1980" }, null],
    [null, null],
  ])("reads the stored patient from the record (%j)", async (envelope, patient) => {
    const { dictatedPatient } = await import("@/state/perio");
    expect(dictatedPatient(envelope)).toEqual(patient);
  });
});
