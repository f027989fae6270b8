import { describe, expect, it, vi } from "vitest";
import { BridgeError, MAX_REQUEST_BYTES, NOT_IN_SHELL, emit, invoke, isInDesktopShell, listen } from "@/bridge/bridge";
import { parsePerioTranscript, startWorkflow } from "@/bridge/native";
import { checkForUpdate, closeCurrentWindow, currentWindowLabel } from "@/bridge/shell";
import { installHost } from "./fakes";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("invoke", () => {
  it("fails with a plain text when no host carries the page", async () => {
    expect(isInDesktopShell()).toBe(false);
    await expect(invoke("check_exact_status")).rejects.toThrow(NOT_IN_SHELL);
  });

  it.each([
    [
      "a chat run sends both optional keys as null",
      () => startWorkflow({ workflowId: "w", variables: { a: "1" } }),
      { workflowId: "w", variables: { a: "1" }, appointmentId: null, perioLayout: null },
    ],
    [
      "a perio run sends the appointment and the layout",
      () =>
        startWorkflow({
          workflowId: "system-perio-charting",
          variables: {},
          appointmentId: "ap1",
          perioLayout: { upperTop: "palatal", lowerTop: "lingual" },
        }),
      {
        workflowId: "system-perio-charting",
        variables: {},
        appointmentId: "ap1",
        perioLayout: { upperTop: "palatal", lowerTop: "lingual" },
      },
    ],
    [
      "a parse without appointment sends null",
      () => parsePerioTranscript("t"),
      { transcript: "t", appointmentId: null },
    ],
    [
      "undefined members at any depth become null",
      () => invoke("x", { a: undefined, b: { c: undefined }, d: [undefined] }),
      { a: null, b: { c: null }, d: [null] },
    ],
  ])("%s", async (_name, call, expected) => {
    const host = installHost();
    void call();
    expect(host.posted).toHaveLength(1);
    expect(host.posted[0]).toMatchObject({ kind: "invoke" });
    expect(host.posted[0].args).toStrictEqual(expected);
  });

  it("settles each call with its own answer, in any order, and ignores stray answers", async () => {
    const host = installHost();
    const first = invoke("a");
    const second = invoke("b");
    const [a, b] = host.posted.map((message) => message.id as number);
    host.answer(999, "stray");
    host.fail(b, "Exact PMS is not running");
    host.answer(a, { ok: 1 });
    host.answer(a, "twice");
    await expect(first).resolves.toStrictEqual({ ok: 1 });
    await expect(second).rejects.toStrictEqual(new BridgeError("Exact PMS is not running"));
  });

  it("refuses a message over the host's limit before posting it, with the host's text", async () => {
    const host = installHost();
    const transcript = "a".repeat(17 * 1024 * 1024);
    const call = parsePerioTranscript(transcript);
    await expect(call).rejects.toThrow(
      /^request refused: \d+ bytes is more than the limit of 16777216 bytes \(KELM_MAX_REQUEST_BYTES\)$/,
    );
    // Characters count by their UTF-8 bytes: fewer characters than the limit, more bytes.
    const wide = "€".repeat(Math.ceil(MAX_REQUEST_BYTES / 3));
    await expect(invoke("x", { t: wide })).rejects.toThrow(/^request refused: 167772\d\d bytes /);
    expect(host.posted).toHaveLength(0);
  }, 60_000);

  it("accepts answers as JSON text and gives null for an absent value", async () => {
    const host = installHost();
    const call = invoke("cancel_workflow", { executionId: "e" });
    window.__KELM_BRIDGE__!.receive(JSON.stringify({ kind: "answer", id: host.posted[0].id, ok: true }));
    await expect(call).resolves.toBeNull();
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    window.__KELM_BRIDGE__!.receive("not json");
    expect(logged).toHaveBeenCalledTimes(1);
  });

  it("finds the WebKit message handler when no host injected itself", async () => {
    const postMessage = vi.fn();
    window.webkit = { messageHandlers: { kelm: { postMessage } } };
    try {
      void invoke("get_deepgram_key");
      expect(JSON.parse(postMessage.mock.calls[0][0])).toMatchObject({
        kind: "invoke",
        cmd: "get_deepgram_key",
        args: {},
      });
    } finally {
      delete window.webkit;
    }
  });
});

describe("events", () => {
  it("reaches listeners of its name once registered, in order, until removed", async () => {
    const host = installHost();
    const seen: string[] = [];
    const early = vi.fn();
    const pending = listen("workflow:thinking", early);
    host.event("workflow:thinking", { text: "before registration" });
    const stopFirst = await pending;
    const stopSecond = await listen<{ text: string }>("workflow:thinking", ({ payload }) =>
      seen.push(`b:${payload.text}`),
    );
    await listen("workflow:message", () => seen.push("other event"));
    const stopThrowing = await listen("workflow:thinking", () => {
      throw new Error("boom");
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);

    host.event("workflow:thinking", { text: "one" });
    stopFirst();
    stopThrowing();
    host.event("workflow:thinking", { text: "two" });
    stopSecond();
    host.event("workflow:thinking", { text: "three" });

    expect(early).toHaveBeenCalledTimes(1);
    expect(early.mock.calls[0][0]).toMatchObject({ event: "workflow:thinking", payload: { text: "one" } });
    expect(seen).toStrictEqual(["b:one", "b:two"]);
    await flush();
    const unlistens = host.posted.filter((message) => message.cmd === "plugin:event|unlisten");
    expect(unlistens.map((message) => message.args)).toStrictEqual([
      { event: "workflow:thinking", eventId: 100 },
      { event: "workflow:thinking", eventId: 103 },
      { event: "workflow:thinking", eventId: 101 },
    ]);
    const listens = host.posted.filter((message) => message.cmd === "plugin:event|listen");
    expect(listens[0].args).toStrictEqual({ event: "workflow:thinking", target: { kind: "Any" } });
  });

  it("emits through the shell's event channel", async () => {
    const host = installHost(() => null);
    await emit("cost:event", { service: "stt" });
    expect(host.posted[0]).toMatchObject({
      cmd: "plugin:event|emit",
      args: { event: "cost:event", payload: { service: "stt" } },
    });
  });
});

describe("shell operations", () => {
  it.each([
    ["", "main"],
    ["?overlay=true&name=x", "progress-overlay"],
    ["?overlay", "progress-overlay"],
  ])("the window of %j is %s", (search, label) => {
    window.history.replaceState(null, "", `/index.html${search}`);
    expect(currentWindowLabel()).toBe(label);
  });

  it("closes the window the host names, and checks for updates with the 25 s time-out", async () => {
    window.__KELM_WINDOW_LABEL__ = "progress-overlay";
    const host = installHost((cmd) => (cmd === "plugin:updater|check" ? { rid: 7, version: "0.2.0" } : null));
    await closeCurrentWindow();
    await expect(checkForUpdate()).resolves.toMatchObject({ rid: 7, version: "0.2.0" });
    expect(host.posted.map((message) => [message.cmd, message.args])).toStrictEqual([
      ["plugin:window|close", { label: "progress-overlay" }],
      ["plugin:updater|check", { timeout: 25000 }],
    ]);
  });
});
