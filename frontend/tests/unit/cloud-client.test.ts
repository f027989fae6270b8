import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, installHost, json, never, text, track, type RecordedRequest } from "./fakes";

// The client takes an older version's tokens out of local storage once, when it loads:
// each test loads a fresh copy after laying out storage.
async function loadClient(tokens: { access?: string; refresh?: string } = {}) {
  vi.resetModules();
  if (tokens.access) localStorage.setItem("kelm_access_token", tokens.access);
  if (tokens.refresh) localStorage.setItem("kelm_refresh_token", tokens.refresh);
  localStorage.setItem("kelm_user_settings", '{"perioUpperTopLocation":"palatal"}');
  return import("@/cloud/client");
}

const API = "https://api.kelm.example/api";
const bearer = (request: RecordedRequest) => request.headers.authorization ?? null;
const signedOut = () =>
  ["kelm_access_token", "kelm_refresh_token", "kelm_user_settings"].every((key) => localStorage.getItem(key) === null);

beforeEach(() => {
  installHost((cmd) => (cmd === "get_machine_fingerprint" ? "f".repeat(64) : undefined));
});

describe("apiFetch", () => {
  it("sends JSON headers always and the bearer token when there is one", async () => {
    const client = await loadClient({ access: "tok" });
    const requests = installFetch(() => json(200, { ok: true }));
    await client.apiFetch("/appointments", { method: "POST" });
    client.setAccessToken(null);
    await client.apiFetch("/user/me");
    expect(requests.map((r) => [r.method, r.url, r.headers, r.rawBody])).toStrictEqual([
      ["POST", `${API}/appointments`, { "content-type": "application/json", authorization: "Bearer tok" }, undefined],
      ["GET", `${API}/user/me`, { "content-type": "application/json" }, undefined],
    ]);
  });

  it.each([
    ["an error text from the service", json(403, { error: "Forbidden here" }), "Forbidden here"],
    ["an empty error text", json(400, { error: "" }), "HTTP 400"],
    ["a JSON body without error", json(500, { message: "x" }), "HTTP 500"],
    ["a body that is not JSON", text(502, "<html>bad gateway</html>"), "Request failed"],
    ["a 401 from a sign-in path", json(401, { error: "Invalid or expired token" }), "Invalid or expired token"],
  ])("fails with %s", async (_name, answer, message) => {
    const client = await loadClient({ refresh: "r" });
    const requests = installFetch(() => answer);
    await expect(client.apiFetch("/auth/login", { method: "POST", body: {} })).rejects.toThrow(message);
    expect(requests).toHaveLength(1);
  });

  it.each([
    ["204", () => json(204), null],
    ["200 with an empty body", () => text(200, ""), null],
    ["200 with JSON", () => json(200, { a: 1 }), { a: 1 }],
  ])("reads a success answered %s", async (_name, answer, expected) => {
    const client = await loadClient();
    installFetch(answer);
    await expect(client.apiFetch("/x", { method: "DELETE" })).resolves.toStrictEqual(expected);
  });

  it("fails on a success whose body is not JSON", async () => {
    const client = await loadClient();
    installFetch(() => text(200, "{broken"));
    await expect(client.apiFetch("/x")).rejects.toThrow(SyntaxError);
  });
});

describe("token renewal", () => {
  // The service of these tests: "new" is the only valid token; the refresh answer is scripted.
  function service(refreshAnswer: () => Response, errorText?: string) {
    return installFetch((request) => {
      if (request.path === "/api/auth/refresh") return refreshAnswer();
      if (bearer(request) === "Bearer new") return json(200, { path: request.path });
      return errorText ? json(401, { error: errorText }) : json(401, {});
    });
  }

  it("three requests meeting 401 at once share one refresh and are each repeated once", async () => {
    const client = await loadClient({ access: "old", refresh: "r1" });
    const requests = service(() => json(200, { accessToken: "new" }));
    const answers = await Promise.all(["/a", "/b", "/c"].map((path) => client.apiFetch(path)));
    expect(answers).toStrictEqual([{ path: "/api/a" }, { path: "/api/b" }, { path: "/api/c" }]);
    const refreshes = requests.filter((r) => r.path === "/api/auth/refresh");
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0].headers).toStrictEqual({ "content-type": "application/json" });
    expect(refreshes[0].rawBody).toBe(JSON.stringify({ refreshToken: "r1", machineFingerprint: "f".repeat(64) }));
    expect(
      requests
        .filter((r) => bearer(r) === "Bearer new")
        .map((r) => r.path)
        .sort(),
    ).toStrictEqual(["/api/a", "/api/b", "/api/c"]);
    expect(client.getAccessToken()).toBe("new");
    expect(client.getStoredRefreshToken()).toBe("r1");
    expect(localStorage.getItem("kelm_access_token")).toBeNull();
    expect(localStorage.getItem("kelm_refresh_token")).toBeNull();
  });

  it.each([
    ["answered 401: signs out", () => json(401, { error: "expired" }), true],
    ["answered 500: keeps the session", () => json(500, {}), false],
    ["answered without an access token: keeps the session", () => json(200, { refreshToken: "x" }), false],
    ["answered with an unreadable body: keeps the session", () => text(200, "nope"), false],
  ])("a refresh %s; the waiting requests fail with their own 401 texts", async (_name, refreshAnswer, signsOut) => {
    const client = await loadClient({ access: "old", refresh: "r1" });
    const requests = service(refreshAnswer);
    const results = await Promise.allSettled([client.apiFetch("/a"), client.apiFetch("/b")]);
    expect(results.map((r) => (r.status === "rejected" ? (r.reason as Error).message : "resolved"))).toStrictEqual([
      "HTTP 401",
      "HTTP 401",
    ]);
    expect(requests.filter((r) => r.path === "/api/auth/refresh")).toHaveLength(1);
    expect(signedOut()).toBe(signsOut);
    expect(client.getAccessToken()).toBe(signsOut ? null : "old");
  });

  it("a 401 met after a failed renewal starts a new one", async () => {
    const client = await loadClient({ access: "old", refresh: "r1" });
    const refreshAnswers = [json(500, {}), json(200, { accessToken: "new" })];
    const requests = service(() => refreshAnswers.shift()!);
    await expect(client.apiFetch("/a")).rejects.toThrow("HTTP 401");
    await expect(client.apiFetch("/a")).resolves.toStrictEqual({ path: "/api/a" });
    expect(requests.filter((r) => r.path === "/api/auth/refresh")).toHaveLength(2);
  });

  it("a renewed request answered 401 again signs out", async () => {
    const client = await loadClient({ access: "old", refresh: "r1" });
    installFetch((request) =>
      request.path === "/api/auth/refresh" ? json(200, { accessToken: "new" }) : json(401, { error: "Revoked" }),
    );
    await expect(client.apiFetch("/a")).rejects.toThrow("Revoked");
    expect(signedOut()).toBe(true);
  });

  it.each([
    ["with an access token: signs out", { access: "old" }, true],
    ["with neither token: only fails", {}, false],
  ])("a 401 with no refresh token stored %s", async (_name, tokens, signsOut) => {
    const client = await loadClient(tokens);
    const requests = installFetch(() => json(401, {}));
    await expect(client.apiFetch("/user/me")).rejects.toThrow("HTTP 401");
    expect(requests).toHaveLength(1);
    expect(localStorage.getItem("kelm_user_settings") === null).toBe(signsOut);
  });

  it("with only a refresh token, sends the first request bare and repeats it renewed", async () => {
    const client = await loadClient({ refresh: "r1" });
    expect(client.hasSession()).toBe(true);
    const requests = service(() => json(200, { accessToken: "new" }));
    await expect(client.apiFetch("/user/me")).resolves.toStrictEqual({ path: "/api/user/me" });
    expect(requests.map((r) => [r.path, bearer(r)])).toStrictEqual([
      ["/api/user/me", null],
      ["/api/auth/refresh", null],
      ["/api/user/me", "Bearer new"],
    ]);
  });
});

describe("a service that never answers", () => {
  afterEach(() => vi.useRealTimers());

  const quietBody = () => new Response(new ReadableStream({ start: () => undefined }), { status: 200 });
  it.each([
    ["takes the request and never answers", () => never(), "The cloud service did not answer within 30 s."],
    [
      "answers its status and never ends its body",
      () => Promise.resolve(quietBody()),
      "The cloud service did not answer within 30 s.",
    ],
    // The renewal is a request of its own with its own bound; failed, it leaves the first answer.
    [
      "answers 401 and never answers the renewal",
      (request: RecordedRequest) => (request.path === "/api/auth/refresh" ? never() : Promise.resolve(json(401, {}))),
      "HTTP 401",
    ],
  ])(
    "a request to one that %s fails as a dropped connection does, once its bound has passed",
    async (_name, answer, message) => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      const client = await loadClient({ access: "old", refresh: "r1" });
      installFetch(answer);
      const outcome = track(client.apiFetch("/user/me"));
      await vi.advanceTimersByTimeAsync(29_900);
      expect(outcome.state).toBe("pending");
      await vi.advanceTimersByTimeAsync(200);
      expect(outcome.state).toBe("rejected");
      expect((outcome.failure as Error).message).toBe(message);
      if (message !== "HTTP 401") expect(outcome.failure).toBeInstanceOf(TypeError);
      expect(signedOut()).toBe(false);
      expect(client.getAccessToken()).toBe("old");
    },
  );

  // Each row loads its module first, then gives the request to make.
  it.each([
    ["the sign-in's relay session", async () => (await import("@/cloud/client")).createRelaySession, "relay"],
    [
      "a chat request",
      async () => {
        const { chatApiFetch } = await import("@/cloud/chat");
        return () => chatApiFetch("/conversations");
      },
      "cloud",
    ],
    [
      "the phone link's relay session",
      async () => {
        const { PhoneLink } = await import("@/speech/phoneLink");
        const link = new PhoneLink({ onAudioData() {}, onPhoneRecordingStart() {}, onPhoneRecordingStop() {} });
        return () => link.createSession();
      },
      "relay",
    ],
  ])("%s that is never answered fails after its bound", async (_name, prepare, service) => {
    await loadClient({ access: "tok" });
    const request = await prepare();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    installFetch(never);
    const outcome = track(request());
    await vi.advanceTimersByTimeAsync(29_900);
    expect(outcome.state).toBe("pending");
    await vi.advanceTimersByTimeAsync(200);
    expect(outcome.failure).toBeInstanceOf(TypeError);
    expect((outcome.failure as Error).message).toBe(`The ${service} service did not answer within 30 s.`);
  });
});

describe("machine fingerprint and relay session", () => {
  it.each([
    ["a failed call", () => new Error("registry unavailable")],
    ["an all-zero fingerprint", () => "0".repeat(64)],
    ["an empty answer", () => ""],
  ])("never signs in with a stand-in fingerprint after %s, and asks again", async (_name, answer) => {
    const host = installHost(answer);
    const client = await loadClient();
    const requests = installFetch(() => json(200, { accessToken: "a", refreshToken: "r" }));
    await expect(client.getMachineFingerprint()).rejects.toThrow("the machine fingerprint could not be read");
    const endpoints = await import("@/cloud/endpoints");
    await expect(endpoints.loginWithToken("t")).rejects.toThrow("the machine fingerprint could not be read");
    expect(requests).toHaveLength(0);
    expect(host.posted.filter((m) => m.cmd === "get_machine_fingerprint")).toHaveLength(2);
  });

  it.each([
    ["a success", json(200, { sessionId: "s1", url: "https://m/s1" }), { sessionId: "s1", url: "https://m/s1" }],
    ["a failure", json(503, {}), "Failed to create relay session"],
    ["a success without a session id", json(200, { url: "x" }), "Failed to create relay session"],
  ])("creates a relay session from %s", async (_name, answer, expected) => {
    const client = await loadClient({ access: "tok" });
    const requests = installFetch(() => answer);
    const result = client.createRelaySession();
    if (typeof expected === "string") await expect(result).rejects.toThrow(expected);
    else await expect(result).resolves.toStrictEqual(expected);
    expect(requests[0]).toMatchObject({
      method: "POST",
      url: "https://relay.kelm.example/api/sessions",
      headers: { "content-type": "application/json" },
      rawBody: undefined,
    });
  });
});

describe("where the tokens are kept", () => {
  // The native side's protected store, as the credentials plugin answers.
  // `failing`: every call fails, or only the one named.
  function nativeStore(initial: string | null, failing: boolean | "clear" = false) {
    const store = { token: initial, calls: [] as string[] };
    const host = installHost((cmd, args) => {
      if (cmd === "get_machine_fingerprint") return "f".repeat(64);
      if (!cmd.startsWith("plugin:credentials|")) return undefined;
      store.calls.push(cmd === "plugin:credentials|write" ? `write ${String(args.token)}` : cmd.split("|")[1]);
      if (failing === true) return new Error("no protected store");
      if (failing === cmd.split("|")[1]) return new Error("the stored sign-in cannot be removed: in use");
      if (cmd === "plugin:credentials|read") return store.token;
      store.token = cmd === "plugin:credentials|write" ? String(args.token) : null;
      return null;
    });
    return { store, host };
  }
  const pageStorage = () => [
    ...Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`),
    ...Object.keys(sessionStorage).map((k) => `${k}=${sessionStorage.getItem(k)}`),
  ];

  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
    delete window.__KELM_WINDOW_LABEL__;
  });

  it("moves an older version's tokens out of local storage once, then finds the kept one", async () => {
    const { store } = nativeStore(null);
    const first = await loadClient({ access: "old-access", refresh: "old-refresh" });
    await first.restoreSession();
    expect(first.getAccessToken()).toBe("old-access");
    expect(store.calls).toStrictEqual(["write old-refresh"]);
    expect(pageStorage().filter((e) => e.includes("old-"))).toStrictEqual([]);

    // The next page load: nothing left to move; the kept token signs in without asking.
    const second = await loadClient();
    expect(second.hasSession()).toBe(false);
    await second.restoreSession();
    expect(second.hasSession()).toBe(true);
    expect(second.getStoredRefreshToken()).toBe("old-refresh");
    expect(second.getAccessToken()).toBeNull();
    expect(store.calls).toStrictEqual(["write old-refresh", "read"]);
  });

  it("keeps a sign-in natively only, and a sign-out right after it clears last", async () => {
    const { store } = nativeStore(null);
    const client = await loadClient();
    await client.restoreSession();
    client.setAccessToken("access-1");
    client.storeRefreshToken("refresh-1");
    expect(pageStorage().filter((e) => e.includes("-1"))).toStrictEqual([]);
    const forgotten = client.signOut();
    expect(client.hasSession()).toBe(false);
    // Settles once the store has let go: a reload waits for it, or it would sign in again.
    await forgotten;
    await client.restoreSession();
    expect(store.calls).toStrictEqual(["read", "write refresh-1", "clear"]);
    expect(store.token).toBeNull();
  });

  it("a sign-out whose kept token the store could not remove drops it from the page and fails with the store's text", async () => {
    const { store } = nativeStore(null, "clear");
    const client = await loadClient();
    await client.restoreSession();
    client.setAccessToken("access-2");
    client.storeRefreshToken("refresh-2");
    await expect(client.signOut()).rejects.toThrow("the stored sign-in cannot be removed: in use");
    expect(client.hasSession()).toBe(false);
    expect(client.getStoredRefreshToken()).toBeNull();
    expect(pageStorage().filter((e) => e.includes("-2"))).toStrictEqual([]);
    expect(store.token).toBe("refresh-2");

    // Outside the desktop shell nothing is kept, so nothing is left behind.
    delete window.__KELM_HOST__;
    const plain = await loadClient();
    plain.setAccessToken("access-3");
    await expect(plain.signOut()).resolves.toBeUndefined();
  });

  it("without a working store the sign-in lives in the page's memory", async () => {
    nativeStore("never-read", true);
    const client = await loadClient({ refresh: "legacy" });
    await client.restoreSession();
    expect(client.getStoredRefreshToken()).toBe("legacy");
    expect(localStorage.getItem("kelm_refresh_token")).toBeNull();
    const fresh = await loadClient();
    await fresh.restoreSession();
    expect(fresh.hasSession()).toBe(false);
  });

  it("the overlay's page neither moves nor reads a sign-in", async () => {
    const { store } = nativeStore("kept");
    window.__KELM_WINDOW_LABEL__ = "progress-overlay";
    const client = await loadClient({ refresh: "legacy" });
    await client.restoreSession();
    expect(client.hasSession()).toBe(false);
    expect(store.calls).toStrictEqual([]);
    expect(localStorage.getItem("kelm_refresh_token")).toBe("legacy");
  });
});
