import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, installHost, json, never, text, track } from "./fakes";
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
      "Failed to fetch",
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

describe("a store that takes the upload and never answers", () => {
  afterEach(() => vi.useRealTimers());

  const MiB = 1024 * 1024;
  // The bound grows with what is sent: a slow uplink needs its time for every MiB.
  it.each([
    [0, 30],
    [MiB, 40],
    [20 * MiB, 230],
  ])("an upload of %i bytes fails as a dropped connection once %i s have passed", async (size, seconds) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const endpoints = await load();
    const requests = installFetch(never);
    const outcome = track(
      endpoints.uploadToPresignedUrl("https://store/put", new Blob([new Uint8Array(size)]), "audio/webm"),
    );
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 100);
    expect(outcome.state).toBe("pending");
    await vi.advanceTimersByTimeAsync(200);
    expect(outcome.state).toBe("rejected");
    expect(outcome.failure).toBeInstanceOf(TypeError);
    expect((outcome.failure as Error).message).toBe(`The object store did not answer within ${seconds} s.`);
    expect(requests[0]!.headers["x-amz-server-side-encryption"]).toBe("AES256");
  });

  it.each([
    ["a note", (e: Endpoints) => e.fetchNoteText("https://store/note")],
    ["a stored transcript", (e: Endpoints) => e.readAppointmentTranscript("ap1", "perio")],
  ])("reading %s from it fails after the bound", async (_name, read) => {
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
