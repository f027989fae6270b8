// The phone link against scripted relay sockets, and its dialog.
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFetch, json } from "./fakes";
import { PhoneLink, reconnectDelayMs } from "@/speech/phoneLink";
import { PhoneMicDialog } from "@/speech/PhoneMicDialog";

class RelaySocket extends EventTarget {
  static readonly OPEN = 1;
  static made: RelaySocket[] = [];
  readyState = 0;
  sent: string[] = [];
  constructor(readonly url: string) {
    super();
    RelaySocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  // As a browser does: the close event of a socket we close comes later, code 1005.
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    queueMicrotask(() => this.dispatchEvent(Object.assign(new Event("close"), { code: 1005 })));
  }
  open() {
    this.readyState = 1;
    this.dispatchEvent(new Event("open"));
  }
  text(message: unknown) {
    this.dispatchEvent(Object.assign(new Event("message"), { data: JSON.stringify(message) }));
  }
  drop(code = 1006) {
    this.readyState = 3;
    this.dispatchEvent(Object.assign(new Event("close"), { code }));
  }
}

const flush = () => act(async () => await Promise.resolve());

beforeEach(() => {
  RelaySocket.made = [];
  vi.stubGlobal("WebSocket", RelaySocket);
});
afterEach(() => vi.useRealTimers());

async function linked() {
  const requests = installFetch(() => json(200, { sessionId: "s-1", url: "https://relay.test/phone/s-1" }));
  const calls: string[] = [];
  const link = new PhoneLink({
    onAudioData: (chunk) => calls.push(`audio:${chunk instanceof Blob ? chunk.size : "?"}`),
    onPhoneRecordingStart: () => calls.push("start"),
    onPhoneRecordingStop: () => calls.push("stop"),
    onPhoneLost: (loss, wasRecording) => calls.push(`lost:${loss}:${wasRecording}`),
  });
  await link.createSession();
  return { link, requests, calls, socket: () => RelaySocket.made.at(-1)! };
}

describe("phone link", () => {
  it("creates a session with a bare POST and joins it as the desktop", async () => {
    const { link, requests, socket } = await linked();
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ method: "POST", body: undefined, headers: {} });
    expect(requests[0]!.path).toBe("/api/sessions");
    expect(socket().url).toMatch(/\/ws\?session=s-1&role=desktop$/);
    expect(link.state).toEqual({ phoneState: "qr_shown", sessionUrl: "https://relay.test/phone/s-1" });
  });

  it("fails with its text when the relay refuses the session", async () => {
    installFetch(() => json(500, { error: "down" }));
    const link = new PhoneLink({ onAudioData() {}, onPhoneRecordingStart() {}, onPhoneRecordingStop() {} });
    await expect(link.createSession()).rejects.toThrow("Failed to create relay session");
    expect(link.state.phoneState).toBe("qr_shown");
  });

  it("follows the relay's messages and forwards the phone's audio", async () => {
    const { link, calls, socket } = await linked();
    socket().open();
    const seen: string[] = [];
    const steps: unknown[] = [
      { type: "phone:connected" },
      { type: "phone:recording:start" },
      { type: "unknown" },
      { type: "phone:recording:stop" },
      { type: "phone:recording:start" },
      { type: "phone:disconnected" },
      { type: "session:peer_reconnecting" },
      { type: "phone:connected" },
    ];
    for (const step of steps) {
      socket().text(step);
      seen.push(link.state.phoneState);
    }
    socket().dispatchEvent(Object.assign(new Event("message"), { data: new Blob(["abc"]) }));
    socket().dispatchEvent(Object.assign(new Event("message"), { data: "not json" }));
    expect(seen).toEqual([
      "phone_connected",
      "phone_recording",
      "phone_recording",
      "phone_connected",
      "phone_recording",
      "qr_shown",
      "phone_reconnecting",
      "phone_connected",
    ]);
    expect(calls).toEqual(["start", "stop", "start", "stop", "lost:dropped:true", "lost:dropped:false", "audio:3"]);
  });

  it.each([
    ["phone:disconnected", "qr_shown", "dropped"],
    ["session:peer_reconnecting", "phone_reconnecting", "dropped"],
    ["session:expired", "idle", "expired"],
  ])("%s stops a recording phone first, then reports the loss", async (type, after, loss) => {
    const { link, calls, socket } = await linked();
    socket().open();
    socket().text({ type: "phone:connected" });
    socket().text({ type: "phone:recording:start" });
    calls.length = 0;
    socket().text({ type });
    expect(link.state.phoneState).toBe(after);
    expect(calls).toEqual(["stop", `lost:${loss}:true`]);
  });

  it("waits 1, 2, 4, 8, then 10 s between reconnections and starts over after an open", async () => {
    vi.useFakeTimers();
    const { socket } = await linked();
    const waits: number[] = [];
    const measure = async () => {
      const before = RelaySocket.made.length;
      let waited = 0;
      while (RelaySocket.made.length === before && waited < 60_000) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      waits.push(waited);
    };
    for (let drop = 0; drop < 6; drop++) {
      socket().drop(1006);
      await measure();
    }
    socket().open();
    socket().drop(1011);
    await measure();
    expect(waits).toEqual([1000, 2000, 4000, 8000, 10_000, 10_000, 1000]);
    expect(reconnectDelayMs(20)).toBe(10_000);
  });

  it("closing the old socket when connecting again schedules nothing more", async () => {
    vi.useFakeTimers();
    const { link, socket } = await linked();
    socket().open();
    await link.createSession();
    socket().open();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(RelaySocket.made).toHaveLength(2);
    expect(RelaySocket.made[1]!.readyState).toBe(1);
  });

  it.each([
    ["a close with code 1000", (s: RelaySocket) => s.drop(1000)],
    ["a drop after the session expired", (s: RelaySocket) => (s.text({ type: "session:expired" }), s.drop(1006))],
  ])("%s does not reconnect", async (_name, act) => {
    vi.useFakeTimers();
    const { socket } = await linked();
    socket().open();
    act(socket());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(RelaySocket.made).toHaveLength(1);
  });

  it("expiry forgets the session; ending it tells the relay first", async () => {
    const first = await linked();
    first.socket().open();
    first.socket().text({ type: "session:expired" });
    expect(first.link.state).toEqual({ phoneState: "idle", sessionUrl: null });
    expect(first.socket().readyState).toBe(3);

    const second = await linked();
    second.socket().open();
    second.link.sendTranscript("upper right", true);
    second.link.endSession();
    expect(second.socket().sent.map((text) => JSON.parse(text))).toEqual([
      { type: "desktop:transcript", text: "upper right", isFinal: true },
      { type: "desktop:end_session" },
    ]);
    expect(second.link.state).toEqual({ phoneState: "idle", sessionUrl: null });
  });

  it("drops commands while the socket is reconnecting", async () => {
    vi.useFakeTimers();
    const { link, socket } = await linked();
    const first = socket();
    first.open();
    first.drop(1006);
    link.sendStartRecording();
    link.sendSubmit();
    await vi.advanceTimersByTimeAsync(1000);
    socket().open();
    link.sendStopRecording();
    expect(first.sent).toEqual([]);
    expect(socket().sent).toEqual(['{"type":"desktop:recording:stop"}']);
  });
});

describe("phone dialog", () => {
  function renderDialog(props: Partial<Parameters<typeof PhoneMicDialog>[0]> = {}) {
    const calls: string[] = [];
    const all = {
      open: true,
      sessionUrl: null,
      isPhoneConnected: false,
      onOpenChange: (open: boolean) => calls.push(`open:${open}`),
      onCreateSession: () => {
        calls.push("create");
        return new Promise<void>(() => undefined);
      },
      onEndSession: () => calls.push("end"),
      reason: "no-microphone" as const,
      ...props,
    };
    const view = render(
      <StrictMode>
        <PhoneMicDialog {...all} />
      </StrictMode>,
    );
    return {
      calls,
      rerender: (next: Partial<typeof all>) =>
        view.rerender(
          <StrictMode>
            <PhoneMicDialog {...all} {...next} />
          </StrictMode>,
        ),
    };
  }

  it("makes one session per opening, however often it renders", async () => {
    const { calls, rerender } = renderDialog();
    await flush();
    rerender({ isPhoneConnected: false });
    rerender({ sessionUrl: null });
    await flush();
    expect(calls.filter((call) => call === "create")).toHaveLength(1);
    rerender({ open: false });
    rerender({ open: true });
    await flush();
    expect(calls.filter((call) => call === "create")).toHaveLength(2);
  });

  it("shows its texts, and the failure in place of the spinner", async () => {
    renderDialog({ onCreateSession: () => Promise.reject(new Error("Failed to create relay session")) });
    await flush();
    expect(screen.getByText("Use your phone's microphone")).toBeTruthy();
    expect(screen.getByText("Your desktop doesn't have a microphone. Scan to continue speaking to Kelm.")).toBeTruthy();
    expect(screen.getByText("Start speaking — it will appear here in real-time")).toBeTruthy();
    expect(screen.getByText("Failed to create session")).toBeTruthy();
  });

  it("says no microphone was found only when none was; otherwise that the phone was asked for", async () => {
    renderDialog({ reason: "asked" });
    await flush();
    expect(screen.queryByText(/doesn't have a microphone/)).toBeNull();
    expect(
      screen.getByText(
        "Speak into your phone instead of this computer's microphone. Scan to continue speaking to Kelm.",
      ),
    ).toBeTruthy();
  });

  it("closing ends the session before closing; a connected phone hides it", async () => {
    const { calls, rerender } = renderDialog({ sessionUrl: "https://relay.test/phone/s-1" });
    fireEvent.click(screen.getByText("Close").closest("button")!);
    expect(calls).toEqual(["end", "open:false"]);
    rerender({ isPhoneConnected: true });
    expect(screen.queryByText("Use your phone's microphone")).toBeNull();
  });
});
