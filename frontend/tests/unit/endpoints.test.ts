import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, installHost, installXhr, json, never, text, track, type FakeXhr } from "./fakes";
import type { WorkflowCompleteEvent } from "@/bridge/native";

async function load(signedIn = true) {
  vi.resetModules();
  if (signedIn) localStorage.setItem("kelm_access_token", "tok");
  return import("@/cloud/endpoints");
}

beforeEach(() => {
  installHost((cmd) => (cmd === "get_machine_fingerprint" ? "fp" : undefined));
});

describe("request bodies and paths", () => {
  const profile = {
    pmsUsername: "jd",
    pmsSystem: "Exact",
    companyName: "Smile Co",
    clinicId: "c1",
    role: "Dentist",
    email: "j@d.co",
    lastName: "Doe",
    firstName: "Jo",
  };
  const odd = "a/b?c#d";
  const envelope = {
    type: "perio",
    schemaVersion: "1",
    model: "gemini-2.5-pro",
    createdAt: "2026-01-02T03:04:05.006Z",
    data: { sections: [] },
  } as const;

  it.each([
    [
      "sendLoginLink",
      (e: Endpoints) => e.sendLoginLink("a@b.co", "s1"),
      "POST",
      "/api/auth/send-login",
      '{"email":"a@b.co","relaySessionId":"s1"}',
    ],
    [
      "loginWithToken",
      (e: Endpoints) => e.loginWithToken("t"),
      "POST",
      "/api/auth/login",
      '{"token":"t","machineFingerprint":"fp"}',
    ],
    [
      "updateProfile in the service's key order",
      (e: Endpoints) => e.updateProfile(profile),
      "POST",
      "/api/user/profile",
      '{"firstName":"Jo","lastName":"Doe","email":"j@d.co","role":"Dentist","clinicId":"c1","companyName":"Smile Co","pmsSystem":"Exact","pmsUsername":"jd"}',
    ],
    ["createAppointment", (e: Endpoints) => e.createAppointment(), "POST", "/api/appointments", undefined],
    [
      "renameAppointment",
      (e: Endpoints) => e.renameAppointment(odd, ""),
      "PATCH",
      "/api/appointments/a%2Fb%3Fc%23d",
      '{"patientName":""}',
    ],
    ["deleteAppointment", (e: Endpoints) => e.deleteAppointment("ap1"), "DELETE", "/api/appointments/ap1", undefined],
    [
      "endAppointment without a template",
      (e: Endpoints) => e.endAppointment("ap1", "hello"),
      "POST",
      "/api/appointments/ap1/end",
      '{"transcript":"hello"}',
    ],
    [
      "endAppointment with a template",
      (e: Endpoints) => e.endAppointment("ap1", "hello", "t9"),
      "POST",
      "/api/appointments/ap1/end",
      '{"transcript":"hello","noteTemplateId":"t9"}',
    ],
    [
      "saveAppointmentNote",
      (e: Endpoints) => e.saveAppointmentNote("ap1", "# N"),
      "PUT",
      "/api/appointments/ap1/note",
      '{"markdown":"# N"}',
    ],
    [
      "regenerateAppointmentNote",
      (e: Endpoints) => e.regenerateAppointmentNote("ap1"),
      "POST",
      "/api/appointments/ap1/regenerate-note",
      undefined,
    ],
    [
      "getAudioUploadUrl without a prefix",
      (e: Endpoints) => e.getAudioUploadUrl("ap1", "webm", "audio/webm;codecs=opus"),
      "POST",
      "/api/appointments/ap1/audio-upload-url",
      '{"extension":"webm","mimeType":"audio/webm;codecs=opus"}',
    ],
    [
      "getAudioUploadUrl with the perio prefix",
      (e: Endpoints) => e.getAudioUploadUrl("ap1", "ogg", "audio/ogg", "perio"),
      "POST",
      "/api/appointments/ap1/audio-upload-url",
      '{"extension":"ogg","mimeType":"audio/ogg","prefix":"perio"}',
    ],
    [
      "getAudioDownloadUrl",
      (e: Endpoints) => e.getAudioDownloadUrl("ap1", "k/1"),
      "POST",
      "/api/appointments/ap1/audio-download-url",
      '{"s3Key":"k/1"}',
    ],
    [
      "putAppointmentTranscript",
      (e: Endpoints) => e.putAppointmentTranscript("ap1", "perio", "t"),
      "PUT",
      "/api/appointments/ap1/transcripts/perio",
      '{"markdown":"t"}',
    ],
    [
      "putAppointmentExtraction",
      (e: Endpoints) => e.putAppointmentExtraction("ap1", "perio", envelope),
      "PUT",
      "/api/appointments/ap1/extractions/perio",
      '{"type":"perio","schemaVersion":"1","model":"gemini-2.5-pro","createdAt":"2026-01-02T03:04:05.006Z","data":{"sections":[]}}',
    ],
    [
      "startWorkflowRun",
      (e: Endpoints) => e.startWorkflowRun("ap1", "system-perio-charting", "ex1"),
      "POST",
      "/api/appointments/ap1/workflow-runs",
      '{"workflowId":"system-perio-charting","executionId":"ex1"}',
    ],
    [
      "completeWorkflowRun succeeded",
      (e: Endpoints) => e.completeWorkflowRun("ap1", "system-perio-charting", { status: "succeeded" }),
      "PATCH",
      "/api/appointments/ap1/workflow-runs/system-perio-charting",
      '{"status":"succeeded"}',
    ],
    [
      "completeWorkflowRun failed",
      (e: Endpoints) => e.completeWorkflowRun("ap1", "w", { status: "failed", error: "boom" }),
      "PATCH",
      "/api/appointments/ap1/workflow-runs/w",
      '{"status":"failed","error":"boom"}',
    ],
    [
      "deleteWorkflowRun",
      (e: Endpoints) => e.deleteWorkflowRun(odd, "w"),
      "DELETE",
      "/api/appointments/a%2Fb%3Fc%23d/workflow-runs/w",
      undefined,
    ],
  ])("%s", async (_name, call, method, path, rawBody) => {
    const endpoints = await load();
    const requests = installFetch(() => json(204));
    await call(endpoints);
    expect(requests).toHaveLength(1);
    expect([requests[0].method, requests[0].path, requests[0].rawBody]).toStrictEqual([method, path, rawBody]);
  });

  it("stamps the perio envelope in UTC with milliseconds", async () => {
    const { perioEnvelope } = await load();
    const data = { sections: [{ jaw: "upper" }] };
    expect(JSON.stringify(perioEnvelope(data, new Date(Date.UTC(2026, 2, 5, 14, 5, 6, 7))))).toBe(
      '{"type":"perio","schemaVersion":"1","model":"gemini-2.5-pro","createdAt":"2026-03-05T14:05:06.007Z","data":{"sections":[{"jaw":"upper"}]}}',
    );
  });

  it("gives appointments an empty run list when the service leaves it out", async () => {
    const endpoints = await load();
    installFetch((request) =>
      request.path === "/api/appointments"
        ? json(200, { items: [{ id: "a" }, { id: "b", workflowRuns: [{ workflowId: "w", status: "pending" }] }] })
        : json(200, { id: "c" }),
    );
    expect((await endpoints.listAppointments()).map((a) => a.workflowRuns.length)).toStrictEqual([0, 1]);
    expect((await endpoints.getAppointment("c")).workflowRuns).toStrictEqual([]);
  });
});

type Endpoints = Awaited<ReturnType<typeof load>>;

describe("recordings", () => {
  it.each([
    ["audio/webm;codecs=opus", "webm", "webm"],
    ["audio/ogg;codecs=opus", "ogg", "ogg"],
    ["audio/mp4", "mp4", "m4a"],
    ["audio/x-m4a", "webm", "m4a"],
    ["audio/wav", "webm", "webm"],
  ])("%s is uploaded as .%s for an appointment and .%s for a chat message", async (type, appointment, chat) => {
    const { appointmentAudioExtension, chatAudioExtension } = await load();
    expect([appointmentAudioExtension(type), chatAudioExtension(type)]).toStrictEqual([appointment, chat]);
  });

  it("chooses the recorder's type, then the recording's, then audio/webm", async () => {
    const { appointmentAudioType, chatAudioExtension } = await load();
    expect([
      appointmentAudioType("audio/ogg", "audio/mp4"),
      appointmentAudioType("", "audio/mp4"),
      appointmentAudioType("", ""),
    ]).toStrictEqual(["audio/ogg", "audio/mp4", "audio/webm"]);
    expect(chatAudioExtension(undefined)).toBe("webm");
  });

  it("puts a recording with the signed headers and no token", async () => {
    const endpoints = await load();
    const requests = installFetch(() => text(200, ""));
    const audio = new Blob(["abc"], { type: "audio/webm" });
    await endpoints.uploadToPresignedUrl("https://store/ok?sig=1", audio, "audio/webm");
    expect(requests[0].headers).toStrictEqual({
      "content-type": "audio/webm",
      "x-amz-server-side-encryption": "AES256",
    });
  });

  // The user is told what happened in plain words; what the store said goes to the log.
  it.each([
    [
      "a refusal with an error document",
      () => text(503, `<?xml version="1.0"?><Error><Code>ServiceUnavailable</Code>${"x".repeat(300)}</Error>`),
      Error,
      "The object store did not take the upload (HTTP 503).",
      "<Code>ServiceUnavailable</Code>",
    ],
    [
      "a dropped connection",
      () => Promise.reject(new TypeError("Failed to fetch")),
      TypeError,
      "The object store could not be reached.",
      "Object store upload failed:",
    ],
  ])(
    "an upload that meets %s fails with a plain reason and logs the store's own",
    async (_name, answer, kind, reason, logged) => {
      const endpoints = await load();
      installFetch(answer);
      const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
      const failure = await endpoints
        .uploadToPresignedUrl("https://store/put", new Blob(["abc"]), "audio/webm")
        .catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(kind);
      expect((failure as Error).message).toBe(reason);
      expect(errors.mock.calls.flat().join(" ")).toContain(logged);
      errors.mockRestore();
    },
  );
});

describe("an upload bound by its progress, not by its whole time", () => {
  afterEach(() => vi.useRealTimers());

  const MiB = 1024 * 1024;
  /** 0.5 Mbit/s, a slow rural or shared uplink. */
  const SLOW_LINE = 500_000 / 8;

  /** An upload of `size` bytes through the fake XMLHttpRequest, on the fake clock. */
  async function uploading(size: number) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const endpoints = await load();
    const made = installXhr();
    const body = new Blob([new Uint8Array(size)], { type: "audio/mp4" });
    const outcome = track(endpoints.uploadToPresignedUrl("https://store/put?sig=1", body, "audio/mp4"));
    await vi.advanceTimersByTimeAsync(0);
    expect(made).toHaveLength(1);
    return { xhr: made[0]!, body, outcome };
  }

  /** The body moves on from `from` at `bytesPerSecond`, reported each second, until `upTo` bytes are through. */
  async function moveAt(xhr: FakeXhr, bytesPerSecond: number, upTo: number, from = 0) {
    let elapsed = 0;
    for (let loaded = from; loaded < upTo;) {
      await vi.advanceTimersByTimeAsync(1000);
      elapsed += 1000;
      loaded = Math.min(upTo, loaded + bytesPerSecond);
      xhr.progress(loaded);
    }
    return elapsed;
  }

  it("a body of 15 MiB that moves steadily at 0.5 Mbit/s is sent, with the signed headers and no token", async () => {
    const { requestBoundMs } = await import("@/cloud/bounded");
    const { xhr, body, outcome } = await uploading(15 * MiB);
    const elapsed = await moveAt(xhr, SLOW_LINE, 15 * MiB);
    xhr.sent();
    await vi.advanceTimersByTimeAsync(2000);
    xhr.answer(200);
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome.state).toBe("resolved");
    // Longer than a bound on the request's whole time allowed it.
    expect(elapsed).toBeGreaterThan(requestBoundMs(15 * MiB));
    expect([xhr.method, xhr.url, xhr.body]).toEqual(["PUT", "https://store/put?sig=1", body]);
    expect(Object.fromEntries(xhr.headers)).toStrictEqual({
      "content-type": "audio/mp4",
      "x-amz-server-side-encryption": "AES256",
    });
  });

  /** The system's send buffer on this machine's loopback: the engine hands it that much at once. */
  const SEND_BUFFER = 4 * MiB;
  /** Once that buffer is full, the engine hears of the line moving again only when this much has drained. */
  const BURST = Math.floor(SEND_BUFFER / 3);

  interface Line {
    bytesPerSecond: number;
    /** The line carries nothing for `seconds` once it has carried `after` bytes, then goes on. */
    stop?: { after: number; seconds: number };
    /** The line carries nothing more once it has carried this many bytes. */
    deadAfter?: number;
  }

  /**
   * The upload over `line`, second by second, with progress told as the engine tells it: in
   * bursts as its send buffer drains. The store answers once the line has carried the whole body.
   * Runs until the upload has settled or `limitMs` has passed; gives how long ago progress was
   * last told.
   */
  async function carry({ xhr, body, outcome }: Awaited<ReturnType<typeof uploading>>, line: Line, limitMs = 3_600_000) {
    let carried = 0;
    let told = 0;
    let stoppedFor = 0;
    let elapsed = 0;
    let lastToldMs = 0;
    const tell = (handed: number) => {
      if (handed === body.size) xhr.sent();
      else xhr.progress(handed);
      told = handed;
      lastToldMs = elapsed;
    };
    tell(Math.min(body.size, SEND_BUFFER));
    while (outcome.state === "pending" && elapsed < limitMs) {
      await vi.advanceTimersByTimeAsync(1000);
      elapsed += 1000;
      const stop = line.stop;
      if (stop && carried === stop.after && stoppedFor < stop.seconds) {
        stoppedFor += 1;
        continue;
      }
      let next = Math.min(body.size, carried + line.bytesPerSecond, line.deadAfter ?? Infinity);
      if (stop && carried < stop.after) next = Math.min(next, stop.after);
      carried = next;
      const handed = Math.min(body.size, carried + SEND_BUFFER);
      if (handed === body.size ? told < body.size : handed - told >= BURST) tell(handed);
      if (carried === body.size) xhr.answer(200);
    }
    return elapsed - lastToldMs;
  }

  // The line's pace as the engine reports it: a burst of a third of 4 MiB takes 22 s at 0.5
  // Mbit/s and 112 s at 0.1 Mbit/s, however steady the line.
  it.each<[string, number, Line]>([
    [
      "at 0.5 Mbit/s, stopping for 60 s after 6 MB",
      15 * MiB,
      { bytesPerSecond: SLOW_LINE, stop: { after: 6e6, seconds: 60 } },
    ],
    ["steadily at 0.1 Mbit/s", 8 * MiB, { bytesPerSecond: 12_500 }],
    [
      "at 0.1 Mbit/s, stopping for 60 s after 2 MB",
      8 * MiB,
      { bytesPerSecond: 12_500, stop: { after: 2e6, seconds: 60 } },
    ],
    // By then the page has handed over the whole body: the stop falls in the wait for the answer.
    [
      "at 0.1 Mbit/s, stopping for 60 s after 6 MB",
      8 * MiB,
      { bytesPerSecond: 12_500, stop: { after: 6e6, seconds: 60 } },
    ],
  ])("a body whose progress comes in bursts, moving %s, is sent whole", async (_, size, line) => {
    const upload = await uploading(size);
    await carry(upload, line);
    expect((upload.outcome.failure as Error | undefined)?.message).toBeUndefined();
    expect(upload.outcome.state).toBe("resolved");
  });

  // Said "Not sent yet" by the callers, as a dropped connection is: 60 s of a line stop and a
  // burst of 2 MiB at 0.1 Mbit/s after the last progress, and no sooner.
  type Upload = Awaited<ReturnType<typeof uploading>>;
  it.each<[string, (upload: Upload) => Promise<number>]>([
    ["before its first byte", async () => 0],
    ["after 3 MiB went, told each second", async ({ xhr }) => (await moveAt(xhr, SLOW_LINE, 3 * MiB), 0)],
    [
      "after 6 MB went at 0.5 Mbit/s, told in bursts",
      (upload) => carry(upload, { bytesPerSecond: SLOW_LINE, deadAfter: 6e6 }, 100_000),
    ],
  ])("one whose line dies %s fails as a dropped connection 228 s after its last progress", async (_, move) => {
    const upload = await uploading(15 * MiB);
    const { RequestTimeout } = await import("@/cloud/bounded");
    const { xhr, outcome } = upload;
    const quietMs = await move(upload);
    await vi.advanceTimersByTimeAsync(227_000 - quietMs);
    expect(outcome.state).toBe("pending");
    await vi.advanceTimersByTimeAsync(2000);
    expect(outcome.state).toBe("rejected");
    expect(outcome.failure).toBeInstanceOf(RequestTimeout);
    expect(outcome.failure).toBeInstanceOf(TypeError);
    expect((outcome.failure as Error).message).toBe("The object store took no more of the upload for 228 s.");
    expect(xhr.aborted).toBe(true);
  });

  // A store or proxy that took the whole body and went quiet. What the line's buffers may still
  // hold, up to 4 MiB, is left to drain at 0.1 Mbit/s first.
  it.each([
    [0, 30 + 60],
    [MiB, 30 + 60 + 84],
    [4 * MiB, 30 + 60 + 336],
    [20 * MiB, 30 + 60 + 336],
  ])("an answer never given after the last byte of %i bytes fails once %i s have passed", async (size, seconds) => {
    const { xhr, outcome } = await uploading(size);
    xhr.sent();
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 1100);
    expect(outcome.state).toBe("pending");
    await vi.advanceTimersByTimeAsync(1200);
    expect(outcome.state).toBe("rejected");
    expect(outcome.failure).toBeInstanceOf(TypeError);
    expect((outcome.failure as Error).message).toBe(`The object store did not answer within ${seconds} s.`);
    expect(xhr.aborted).toBe(true);
  });

  // On loopback the page hands a 4 MiB body to the system at once; the store reads it at the line's pace.
  it("an answer that comes as the line's buffers drain, long after the last byte left, is taken", async () => {
    const { xhr, outcome } = await uploading(4 * MiB);
    xhr.progress(4 * MiB);
    xhr.sent();
    await vi.advanceTimersByTimeAsync(((4 * MiB * 8) / 320_000) * 1000);
    expect(outcome.state).toBe("pending");
    xhr.answer(200);
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome.state).toBe("resolved");
  });

  it("a body that trickles slower than 0.1 Mbit/s is cut whole, never before 0.1 Mbit/s would have sent it", async () => {
    const { xhr, outcome } = await uploading(MiB);
    const floorMs = ((MiB * 8) / 100_000) * 1000;
    const atFloor = Math.floor((2_500 * floorMs) / 1000);
    await moveAt(xhr, 2_500, atFloor);
    expect(outcome.state).toBe("pending");
    await moveAt(xhr, 2_500, MiB, atFloor);
    expect(outcome.state).toBe("rejected");
    expect(outcome.failure).toBeInstanceOf(TypeError);
    expect((outcome.failure as Error).message).toMatch(/^The object store did not take the upload within \d+ s\.$/);
    expect(xhr.aborted).toBe(true);
  });

  it.each([
    ["a note", (e: Endpoints) => e.fetchNoteText("https://store/note")],
    ["a stored transcript", (e: Endpoints) => e.readAppointmentTranscript("ap1", "perio")],
  ])("reading %s from a store that never answers fails after the bound", async (_name, read) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const endpoints = await load();
    installFetch((request) =>
      request.url.startsWith("https://store/") ? never() : json(200, { url: "https://store/t" }),
    );
    const outcome = track(read(endpoints));
    await vi.advanceTimersByTimeAsync(30_100);
    expect((outcome.failure as Error).message).toBe("The object store did not answer within 30 s.");
  });
});

describe("documents", () => {
  it.each([
    ["a 404 without an error text", json(404, {}), null],
    ["a failure saying Not found", json(400, { error: "Not found" }), null],
    ["a 404 whose text lacks Not found", json(404, { error: "Gone away" }), "Gone away"],
    ["a 500", json(500, {}), "HTTP 500"],
  ])("a stored extraction answered with %s", async (_name, answer, expected) => {
    const endpoints = await load();
    installFetch(() => answer);
    const result = endpoints.readAppointmentExtraction("ap1", "perio");
    if (expected === null) await expect(result).resolves.toBeNull();
    else await expect(result).rejects.toThrow(expected);
  });

  it("reads a stored extraction from its download address, and nothing when that read fails", async () => {
    const endpoints = await load();
    let stored = true;
    installFetch((request) =>
      request.path.startsWith("/api/")
        ? json(200, { url: "https://store/e.json" })
        : stored
          ? json(200, { type: "perio" })
          : text(403, "denied"),
    );
    await expect(endpoints.readAppointmentExtraction("ap1", "perio")).resolves.toStrictEqual({ type: "perio" });
    stored = false;
    await expect(endpoints.readAppointmentExtraction("ap1", "perio")).resolves.toBeNull();
  });

  it("reads note and transcript texts, failing with their own texts", async () => {
    const endpoints = await load();
    let ok = true;
    const requests = installFetch((request) =>
      request.path.startsWith("/api/")
        ? json(200, { url: "https://store/t.txt" })
        : ok
          ? text(200, "words")
          : text(500, ""),
    );
    await expect(endpoints.fetchNoteText("https://store/n.md")).resolves.toBe("words");
    await expect(endpoints.readAppointmentTranscript("ap1", "perio")).resolves.toBe("words");
    ok = false;
    await expect(endpoints.fetchNoteText("https://store/n.md")).rejects.toThrow("Failed to load note (HTTP 500)");
    await expect(endpoints.readAppointmentTranscript("ap1", "perio")).rejects.toThrow(
      "Failed to load perio transcript",
    );
    expect(vi.mocked(fetch).mock.calls[0][1]).toMatchObject({ cache: "no-store" });
    expect(requests[0].headers).toStrictEqual({});
  });
});

describe("usage", () => {
  const done: WorkflowCompleteEvent = {
    execution_id: "e",
    workflow_id: "system-perio-charting",
    workflow_name: "Perio",
    success: true,
    result: "  Perio chart saved successfully.\n",
    error: null,
    elapsed_ms: 1200,
    llm_input_tokens: 10,
    llm_output_tokens: 20,
    llm_calls: 1,
    deepgram_audio_ms: 0,
    llm_cost_micro_usd: 33,
    deepgram_cost_micro_usd: 0,
  };

  it.each([
    ["a saved perio chart", done, "saved"],
    [
      "a saved perio chart whose end names what was not entered",
      { ...done, result: "Perio chart saved successfully. Not entered: 13 midbuccal recession -10." },
      "saved",
    ],
    ["a text that only starts like saved", { ...done, result: "Perio chart saved successfully.x" }, "failed"],
    [
      "a perio run without a patient file",
      { ...done, result: "Please open a patient file first, then try perio charting again." },
      "failed",
    ],
    ["a failed perio run", { ...done, success: false }, "failed"],
    ["another workflow", { ...done, workflow_id: "w2" }, undefined],
  ])("reports %s", async (_name, completion, outcome) => {
    const { usageBatchFromCompletion } = await load();
    const batch = usageBatchFromCompletion(completion);
    expect(Object.keys(batch)).toStrictEqual([
      "workflowId",
      "workflowSuccess",
      "workflowElapsedMs",
      "llmInputTokens",
      "llmOutputTokens",
      "llmCalls",
      "llmCostMicroUsd",
      "deepgramAudioMs",
      "deepgramCostMicroUsd",
      ...(outcome ? ["workflowOutcome"] : []),
    ]);
    expect(batch.workflowOutcome).toBe(outcome);
  });

  it("sends usage only while signed in, cost events only when there are any, and swallows failures", async () => {
    const event = { service: "stt", provider: "deepgram", model: "nova-3-medical", costMicroUsd: 1 } as const;
    let endpoints = await load(false);
    let requests = installFetch(() => json(500, {}));
    await endpoints.postCostEvents([event]);
    await endpoints.postUsageBatch({} as never);
    expect(requests).toHaveLength(0);

    endpoints = await load(true);
    requests = installFetch(() => json(500, {}));
    await endpoints.postCostEvents([]);
    await expect(endpoints.postCostEvents([event, event])).resolves.toBeUndefined();
    expect(requests.map((r) => [r.path, (r.body as unknown[]).length])).toStrictEqual([["/api/usage/cost-events", 2]]);
  });
});
