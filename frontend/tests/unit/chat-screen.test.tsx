import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { ChatView } from "@/screens/chat/ChatView";
import { ThinkingMessage, thoughtLabel } from "@/screens/chat/ThinkingMessage";
import { clipBarCount, formatClipTime, waveformHeights } from "@/screens/chat/voiceClip";
import { levelOf, nextOrbScale, orbParticles } from "@/screens/chat/orbMotion";
import { initialAppState, type AppState } from "@/state/appState";
import type { ChatMessage } from "@/cloud/chat";

// The composer's speech and phone hooks: a recording can be handed over on demand.
const speech = vi.hoisted(() => ({ recording: null as { blob: Blob | null; mimeType: string } | null }));
vi.mock("@/speech/useSpeechToText", () => ({
  useSpeechToText: () => ({
    status: "idle",
    audioSource: null,
    error: null,
    analyserNode: null,
    startListening: vi.fn(),
    startListeningFromRelay: vi.fn(),
    stopListening: vi.fn(),
    flushRecording: async () => speech.recording ?? { blob: null, mimeType: "" },
    feedRelayAudio: vi.fn(),
  }),
}));
vi.mock("@/speech/usePhoneRelay", () => ({
  usePhoneRelay: () => ({
    phoneState: "idle",
    sessionUrl: null,
    createSession: vi.fn(),
    endSession: vi.fn(),
    sendStartRecording: vi.fn(),
    sendStopRecording: vi.fn(),
    sendSubmit: vi.fn(),
    sendTranscript: vi.fn(),
  }),
}));

const T = new Date("2026-03-01T10:00:00.000Z");
const msg = (
  id: string,
  role: ChatMessage["role"],
  content: string,
  extra: Partial<ChatMessage> = {},
): ChatMessage => ({
  id,
  role,
  content,
  timestamp: T,
  isThinkingActive: false,
  ...extra,
});

function view(patch: Partial<AppState>) {
  const handlers = { onSubmit: vi.fn(), onRespondToPrompt: vi.fn(), onProvideVariable: vi.fn(), onReset: vi.fn() };
  const state = { ...initialAppState, conversationId: "c1", ...patch };
  const result = render(<ChatView state={state} {...handlers} />);
  return {
    ...handlers,
    ...result,
    rerenderWith: (next: Partial<AppState>) =>
      result.rerender(<ChatView state={{ ...state, ...next }} {...handlers} />),
  };
}

const composer = () => screen.getByRole("textbox");
async function type(text: string) {
  fireEvent.change(composer(), { target: { value: text } });
  await act(async () => {
    fireEvent.keyDown(composer(), { key: "Enter" });
  });
}

describe("the chat view", () => {
  it("shows the waiting dots only while thinking over the request alone", () => {
    const v = view({ status: "thinking", messages: [msg("u", "user", "search patient Smith")] });
    expect(document.querySelector("[data-waiting]")).not.toBeNull();
    v.rerenderWith({ messages: [msg("u", "user", "search"), msg("a", "assistant", "Understood.")] });
    expect(document.querySelector("[data-waiting]")).toBeNull();
  });

  it("shows prompt choices only while awaiting input, and a choice answers the prompt", () => {
    const messages = [msg("u", "user", "add"), msg("p", "assistant", "Which one?", { promptOptions: ["Ann", "Bob"] })];
    const v = view({ status: "awaiting_input", messages });
    fireEvent.click(screen.getByRole("button", { name: "Bob" }));
    expect(v.onRespondToPrompt).toHaveBeenCalledWith("Bob");
    v.rerenderWith({ status: "executing" });
    expect(screen.queryByRole("button", { name: "Bob" })).toBeNull();
  });

  it.each([
    ["complete", true],
    ["error", true],
    ["executing", false],
    ["idle", false],
  ] as const)("New Chat while %s: %s", (status, shown) => {
    const v = view({ status, messages: [msg("u", "user", "x")] });
    const button = screen.queryByRole("button", { name: "New Chat" });
    expect(button !== null).toBe(shown);
    if (button) {
      fireEvent.click(button);
      expect(v.onReset).toHaveBeenCalledOnce();
    }
  });

  it.each([
    ["need_variables", "Type your answer...", "onProvideVariable"],
    ["awaiting_input", "Type your response...", "onRespondToPrompt"],
    ["complete", "Ask anything...", "onSubmit"],
    ["idle", "Ask anything...", "onSubmit"],
  ] as const)("while %s the composer reads %j and hands the text to %s", async (status, placeholder, handler) => {
    const v = view({ status, messages: [msg("u", "user", "x")] });
    expect(composer().getAttribute("placeholder")).toBe(placeholder);
    await type("  Ann Lee  ");
    const expected = handler === "onSubmit" ? "Ann Lee" : "Ann Lee";
    expect(v[handler]).toHaveBeenCalledWith(expected);
    expect(composer()).toHaveProperty("value", "");
  });

  it.each(["thinking", "executing"] as const)("while %s the composer takes nothing", async (status) => {
    const v = view({ status, messages: [msg("u", "user", "x")] });
    expect(composer()).toHaveProperty("disabled", true);
    await type("more");
    expect(v.onSubmit).not.toHaveBeenCalled();
  });

  it("an empty text is dropped", async () => {
    const v = view({ status: "idle" });
    await type("   ");
    expect(v.onSubmit).not.toHaveBeenCalled();
  });

  it("user and assistant messages read as given, with Markdown for the assistant", () => {
    view({
      status: "complete",
      messages: [msg("u", "user", "search patient **Smith**"), msg("a", "assistant", "Found **Ann Smith**.")],
    });
    expect(screen.getByText("search patient **Smith**")).toBeTruthy();
    expect(screen.getByText("Ann Smith").tagName).toBe("STRONG");
    expect(screen.getByAltText("Agent")).toBeTruthy();
  });
});

describe("spoken requests from the composer", () => {
  it.each([
    ["audio/webm;codecs=opus", "webm"],
    ["audio/mp4", "m4a"],
    ["audio/ogg;codecs=opus", "ogg"],
    ["audio/wav", "webm"],
  ])("a %s recording is handed on with the extension %s", async (mimeType, extension) => {
    const blob = new Blob(["voice"], { type: mimeType });
    speech.recording = { blob, mimeType };
    const v = view({ status: "complete", messages: [msg("u", "user", "x")] });
    await type(" search patient Smith ");
    expect(v.onSubmit).toHaveBeenCalledOnce();
    const handed = v.onSubmit.mock.calls[0][0];
    expect(handed).toMatchObject({
      text: "search patient Smith",
      inputKind: "voice",
      audioBlob: blob,
      audioExtension: extension,
      audioMimeType: mimeType,
      transcription: "search patient Smith",
    });
    expect(handed.messageId).toMatch(/^[0-9a-f-]{36}$/);
    speech.recording = null;
  });

  it.each([
    ["need_variables", "onProvideVariable"],
    ["awaiting_input", "onRespondToPrompt"],
  ] as const)("while %s the recording is dropped and the words go on as text", async (status, handler) => {
    speech.recording = { blob: new Blob(["voice"], { type: "audio/webm" }), mimeType: "audio/webm" };
    const v = view({ status, messages: [msg("u", "user", "x")] });
    await type("Ann Lee");
    expect(v[handler]).toHaveBeenCalledWith("Ann Lee");
    speech.recording = null;
  });

  it("an empty recording hands on the text alone", async () => {
    speech.recording = { blob: new Blob([], { type: "audio/webm" }), mimeType: "audio/webm" };
    const v = view({ status: "idle" });
    await type("hello");
    expect(v.onSubmit).toHaveBeenCalledWith("hello");
    speech.recording = null;
  });
});

describe("thinking messages", () => {
  it.each([
    [0, 3, "Thought for 3 seconds"],
    [0, 0, "Thought for 1 seconds"],
    [7, 2, "Thought for 7 seconds"],
  ])("counter %d with %d lines reads %j", (seconds, lines, text) => {
    expect(thoughtLabel(seconds, lines)).toBe(text);
  });

  it("an inactive message loaded from storage counts its lines; expanding shows them", () => {
    render(<ThinkingMessage lines={["Starting: Search", "Reading", "Done"]} isActive={false} startTime={T} />);
    const header = screen.getByRole("button", { name: /Thought for 3 seconds/ });
    expect(screen.queryByText("Reading")).toBeNull();
    fireEvent.click(header);
    expect(screen.getByText("Reading")).toBeTruthy();
  });

  it("an active message counts whole seconds and shows its last line", () => {
    vi.useFakeTimers({ now: T.getTime() });
    render(<ThinkingMessage lines={["Starting", "Typing row 3"]} isActive startTime={T} />);
    expect(screen.getByText("Typing row 3")).toBeTruthy();
    const { rerender } = render(<ThinkingMessage lines={["a"]} isActive startTime={T} />);
    act(() => vi.advanceTimersByTime(4200));
    rerender(<ThinkingMessage lines={["a"]} isActive={false} startTime={T} />);
    expect(screen.getByText("Thought for 4 seconds")).toBeTruthy();
  });

  it("shows nothing without lines", () => {
    const { container } = render(<ThinkingMessage lines={[]} isActive />);
    expect(container.innerHTML).toBe("");
  });
});

describe("voice clips", () => {
  it.each([
    [null, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [-1, "0:00"],
    [0, "0:00"],
    [9.99, "0:09"],
    [65, "1:05"],
    [3600, "60:00"],
  ])("%s seconds read %j", (seconds, text) => {
    expect(formatClipTime(seconds)).toBe(text);
  });

  it.each([
    [0, 24],
    [132, 24],
    [137, 25],
    [500, 98],
    [5000, 180],
  ])("a waveform %d px wide has %d bars", (width, bars) => {
    expect(clipBarCount(width)).toBe(bars);
  });

  it("the same id always draws the same waveform, within 4 to 20 px", () => {
    const a = waveformHeights("message-1", 60);
    expect(waveformHeights("message-1", 60)).toEqual(a);
    expect(waveformHeights("message-2", 60)).not.toEqual(a);
    expect(a.every((h) => h >= 4 && h <= 20 && Number.isInteger(h))).toBe(true);
    // A longer row starts with the same bars.
    expect(waveformHeights("message-1", 80).slice(0, 60)).toEqual(a);
  });

  it("the first bars follow the seed rule", () => {
    // "ab": seed = 97*1 + 98*2 = 293; then (293*48271 + 0) mod (2^31-1) = 14143403.
    const seed1 = (293 * 48271) % 2147483647;
    expect(waveformHeights("ab", 1)).toEqual([Math.round(4 + 16 * (0.25 + 0.75 * (seed1 / 2147483647)))]);
  });
});

describe("the audio orb", () => {
  it("a muted orb is red, a live one blue, and the particles are stable", () => {
    const live = orbParticles(5, false);
    const muted = orbParticles(5, true);
    expect(orbParticles(5, false)).toEqual(live);
    const channels = (color: string) => color.match(/\d+/g)!.map(Number);
    for (const p of live) {
      const [r, g, b] = channels(p.color);
      expect(b).toBeGreaterThan(r);
      expect(g).toBeGreaterThanOrEqual(0xa5);
    }
    for (const p of muted) {
      const [r, , b] = channels(p.color);
      expect(r).toBeGreaterThan(b);
    }
    expect(live.every((p) => p.z >= 0 && p.z < 360 && p.y >= 0 && p.y < 360)).toBe(true);
  });

  it.each([
    ["silence stays at 1", new Uint8Array(256).fill(128), 1, 1],
    ["a loud signal grows towards 1.2", new Uint8Array(256).map((_, i) => (i % 2 ? 255 : 0)), 1, 1 + 0.2 * 0.42],
  ])("%s", (_name, bytes, from, to) => {
    expect(nextOrbScale(from, levelOf(bytes))).toBeCloseTo(to, 6);
  });
});
