// The phone as a microphone: a relay session the phone joins by QR code, and one
// WebSocket over which the relay reports the phone and forwards its audio.
//
// Only an unexpected close of the current socket reconnects: the sockets this link
// closes itself (on reconnect, end or tear-down) are marked, so replacing a socket can
// never schedule another round of reconnecting.

import { RELAY_BASE, relaySocketUrl } from "@/config";
import { readAnswerJson } from "@/cloud/answerBody";
import { RELAY_SERVICE, boundedFetch } from "@/cloud/bounded";

export type PhoneState = "idle" | "qr_shown" | "phone_connected" | "phone_recording" | "phone_reconnecting";

export interface PhoneView {
  phoneState: PhoneState;
  sessionUrl: string | null;
}

/** How the phone went away: its connection dropped (it may come back), or the relay session ran out. */
export type PhoneLoss = "dropped" | "expired";

export interface PhoneCallbacks {
  onAudioData(chunk: Blob | ArrayBuffer): void;
  onPhoneRecordingStart(): void;
  onPhoneRecordingStop(): void;
  /** Called after the stop, when the phone was recording as it went. */
  onPhoneLost?(loss: PhoneLoss, wasRecording: boolean): void;
}

export const RELAY_SESSION_FAILED = "Failed to create relay session";

const MAX_WAIT_MS = 10_000;

export function reconnectDelayMs(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, MAX_WAIT_MS);
}

interface Socket {
  ws: WebSocket;
  closedByUs: boolean;
}

export class PhoneLink {
  private view: PhoneView = { phoneState: "idle", sessionUrl: null };
  private readonly watchers = new Set<() => void>();
  private sessionId: string | null = null;
  private socket: Socket | null = null;
  private attempts = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly callbacks: PhoneCallbacks) {}

  get state(): PhoneView {
    return this.view;
  }

  subscribe(watcher: () => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  private set(change: Partial<PhoneView>): void {
    this.view = { ...this.view, ...change };
    for (const watcher of this.watchers) watcher();
  }

  async createSession(): Promise<void> {
    this.set({ phoneState: "qr_shown" });
    type Session = { sessionId?: unknown; url?: unknown } | null;
    const data = await boundedFetch(RELAY_SERVICE, `${RELAY_BASE}/api/sessions`, { method: "POST" }, async (answer) => {
      if (!answer.ok) throw new Error(RELAY_SESSION_FAILED);
      return (await readAnswerJson(answer).catch(() => null)) as Session;
    });
    if (!data || typeof data.sessionId !== "string" || !data.sessionId) throw new Error(RELAY_SESSION_FAILED);
    this.sessionId = data.sessionId;
    this.set({ sessionUrl: typeof data.url === "string" ? data.url : null });
    this.connect(data.sessionId);
  }

  private connect(sessionId: string): void {
    this.cancelReconnect();
    this.closeCurrent();
    const ws = new WebSocket(relaySocketUrl(sessionId));
    const socket: Socket = { ws, closedByUs: false };
    this.socket = socket;
    ws.addEventListener("open", () => {
      if (socket === this.socket) this.attempts = 0;
    });
    ws.addEventListener("message", (event: MessageEvent) => {
      if (socket !== this.socket) return;
      if (typeof event.data === "string") this.onText(event.data);
      else this.callbacks.onAudioData(event.data as Blob | ArrayBuffer);
    });
    ws.addEventListener("close", (event: CloseEvent) => {
      if (socket !== this.socket || socket.closedByUs) return;
      this.socket = null;
      if (event.code === 1000 || !this.sessionId || this.view.phoneState === "idle") return;
      const wait = reconnectDelayMs(this.attempts);
      this.attempts += 1;
      this.timer = setTimeout(() => {
        this.timer = null;
        if (this.sessionId) this.connect(this.sessionId);
      }, wait);
    });
  }

  private onText(text: string): void {
    let message: { type?: unknown };
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    switch (message?.type) {
      case "phone:connected":
        this.set({ phoneState: "phone_connected" });
        break;
      case "phone:disconnected":
        this.lose("dropped", () => this.set({ phoneState: "qr_shown" }));
        break;
      case "phone:recording:start":
        this.set({ phoneState: "phone_recording" });
        this.callbacks.onPhoneRecordingStart();
        break;
      case "phone:recording:stop":
        this.set({ phoneState: "phone_connected" });
        this.callbacks.onPhoneRecordingStop();
        break;
      case "session:expired":
        this.lose("expired", () => this.forget());
        break;
      case "session:peer_reconnecting":
        // Its audio stops until it is back: a recording in progress is as good as dropped.
        this.lose("dropped", () => this.set({ phoneState: "phone_reconnecting" }));
        break;
    }
  }

  /** A recording phone's stop comes first, so that no speech socket outlives it. */
  private lose(loss: PhoneLoss, change: () => void): void {
    const wasRecording = this.view.phoneState === "phone_recording";
    if (wasRecording) this.callbacks.onPhoneRecordingStop();
    change();
    this.callbacks.onPhoneLost?.(loss, wasRecording);
  }

  private cancelReconnect(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private closeCurrent(): void {
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.closedByUs = true;
    socket.ws.close();
  }

  private forget(): void {
    this.closeCurrent();
    this.cancelReconnect();
    this.sessionId = null;
    this.attempts = 0;
    this.set({ sessionUrl: null, phoneState: "idle" });
  }

  private send(message: Record<string, unknown>): void {
    const ws = this.socket?.ws;
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
  }

  endSession(): void {
    this.send({ type: "desktop:end_session" });
    this.forget();
  }

  sendStartRecording(): void {
    this.send({ type: "desktop:recording:start" });
  }

  sendStopRecording(): void {
    this.send({ type: "desktop:recording:stop" });
  }

  sendSubmit(): void {
    this.send({ type: "desktop:submit" });
  }

  sendTranscript(text: string, isFinal: boolean): void {
    this.send({ type: "desktop:transcript", text, isFinal });
  }

  /** The screen went away: socket closed, reconnection cancelled. */
  dispose(): void {
    this.closeCurrent();
    this.cancelReconnect();
  }
}
