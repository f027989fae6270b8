// Live transcription of one screen: the microphone (or the phone's audio) streamed to the
// speech service, with a second recorder for perio dictation. The React hook wraps this.
//
// Rules this module keeps:
// - every socket carries its own "closed by us" flag and keep-alive; events of a socket
//   that is no longer the current one change nothing;
// - a session is billed exactly once, when it ends, whichever way it ends (stop, flush,
//   failure, a newer start);
// - a failure keeps what was recorded so far, so the next flush still hands it over;
// - a pause (the phone stopped recording) and a resume (the phone's next start, or the
//   screen's "Resume listening" after a failure) append to the same text and recording;
//   only a stop, a flush or a fresh start empties them;
// - while muted nothing is sent or kept from the phone, and results are ignored: the
//   microphone's tracks are disabled instead, so that its recording stays one stream;
// - the key is never logged and never put into an error text.

import { errorText } from "@/errors";
import { getDeepgramKey } from "@/bridge/native";
import {
  SPEECH_ORIGIN_REFUSED,
  closeCodeMessage,
  emitSpeechCost,
  pickRecorderMimeType,
  speechCostEvent,
  streamingAddress,
} from "./speechService";
import type { CostEvent } from "@/bridge/native";

export type SpeechStatus = "idle" | "initializing" | "listening" | "error";
export type AudioSource = "local" | "phone";

export interface SpeechView {
  status: SpeechStatus;
  audioSource: AudioSource | null;
  error: string | null;
  analyserNode: AnalyserNode | null;
}

export interface Recording {
  blob: Blob | null;
  mimeType: string;
}

export interface SpeechCallbacks {
  onTranscript(text: string): void;
  onFinalTranscript?(text: string): void;
  onNoDevice(): void;
  appointmentId(): string | null;
}

/** What the capture needs from the browser and the host; tests replace any of it. */
export interface SpeechDeps {
  getKey(): Promise<string>;
  openSocket(url: string, protocols: string[]): WebSocket;
  now(): number;
  emitCost(event: CostEvent): void;
  mediaDevices(): MediaDevices | undefined;
  createAudioContext(): AudioContext;
  createRecorder(stream: MediaStream, mimeType: string): MediaRecorder;
  pickMimeType(): string;
  streamUrl(): string | null;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const KEY_MISSING = "Deepgram API key not configured. Add DEEPGRAM_API_KEY to your .env file.";
export const CONNECTION_FAILED = "Voice connection failed. Check your network and API key.";
export const CONNECT_FAILED = "Failed to connect to transcription service";
export const MIC_DENIED = "Microphone access denied. Please allow microphone access and try again.";
export const MIC_FAILED = "Failed to access microphone";
export const NO_RECORDING = "Browser does not support audio recording.";

const KEEP_ALIVE_MS = 3000;
const SLICE_MS = 250;

export const browserDeps: SpeechDeps = {
  getKey: getDeepgramKey,
  openSocket: (url, protocols) => new WebSocket(url, protocols),
  now: () => performance.now(),
  emitCost: emitSpeechCost,
  mediaDevices: () => (typeof navigator !== "undefined" ? navigator.mediaDevices : undefined),
  createAudioContext: () => new AudioContext(),
  createRecorder: (stream, mimeType) => new MediaRecorder(stream, { mimeType }),
  pickMimeType: pickRecorderMimeType,
  streamUrl: () => streamingAddress(),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
};

interface Socket {
  ws: WebSocket;
  closedByUs: boolean;
  keepAlive: unknown;
}

/** One recorder with the slices it produced; late slices land in its own list. */
interface Take {
  recorder: MediaRecorder | null;
  chunks: Blob[];
  mimeType: string;
}

interface Billing {
  startedAt: number;
  appointmentId: string | null;
  source: AudioSource;
}

class Superseded extends Error {}

/** A final segment, with the socket it came on: the same utterance never spans two sockets. */
interface Segment {
  text: string;
  socket: number;
}

/**
 * Where a dictation starts, counted in final segments. The interim showing at that moment
 * belongs to what was said before; it is left out once finalised, whatever its new length.
 */
export interface TranscriptMark {
  segments: number;
  interimOnSocket: number | null;
}

export interface StartOptions {
  /** Keep the text and the recording made so far and append to them. */
  resume?: boolean;
}

const emptyTake = (mimeType = ""): Take => ({ recorder: null, chunks: [], mimeType });

function isActive(recorder: MediaRecorder | null): recorder is MediaRecorder {
  return !!recorder && recorder.state !== "inactive";
}

function stopped(recorder: MediaRecorder): Promise<void> {
  return new Promise((resolve) => recorder.addEventListener("stop", () => resolve(), { once: true }));
}

function joinTake(take: Take, mimeType: string): Blob | null {
  return take.chunks.length ? new Blob(take.chunks, { type: mimeType }) : null;
}

export class SpeechCapture {
  private view: SpeechView = { status: "idle", audioSource: null, error: null, analyserNode: null };
  private readonly watchers = new Set<() => void>();
  private socket: Socket | null = null;
  private session: Take = emptyTake();
  private perio: Take = emptyTake();
  private stream: MediaStream | null = null;
  private audioContext: AudioContext | null = null;
  /** Takes of earlier starts of the same capture (a pause, or a resume after a failure). */
  private earlier: Take[] = [];
  private segments: Segment[] = [];
  private interim = "";
  private sockets = 0;
  private userStopped = false;
  private starts = 0;
  private billing: Billing | null = null;
  private muted = false;
  private lastSource: AudioSource | null = null;

  constructor(
    private readonly callbacks: SpeechCallbacks,
    private readonly deps: SpeechDeps = browserDeps,
  ) {}

  get state(): SpeechView {
    return this.view;
  }

  subscribe(watcher: () => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  private set(change: Partial<SpeechView>): void {
    this.view = { ...this.view, ...change };
    for (const watcher of this.watchers) watcher();
  }

  private fail(message: string): void {
    this.stopEverything({ keepAudio: true });
    this.set({ status: "error", error: message, audioSource: null });
  }

  // --- starts ---

  async startListening(options: StartOptions = {}): Promise<void> {
    const start = this.beginStart(options);
    this.set({ status: "initializing", error: null });
    const guard = () => {
      if (start !== this.starts) throw new Superseded();
    };
    let stream: MediaStream | null = null;
    try {
      const devices = this.deps.mediaDevices();
      const list = devices ? await devices.enumerateDevices() : [];
      guard();
      if (!devices || !list.some((device) => device.kind === "audioinput")) {
        this.set({ status: "idle" });
        this.callbacks.onNoDevice();
        return;
      }
      const mimeType = this.deps.pickMimeType();
      if (!mimeType) {
        this.set({ status: "error", error: NO_RECORDING });
        return;
      }
      stream = await devices.getUserMedia({
        audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      });
      guard();
      this.stream = stream;
      const context = this.deps.createAudioContext();
      this.audioContext = context;
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      analyser.smoothingTimeConstant = 0.7;
      context.createMediaStreamSource(stream).connect(analyser);
      this.set({ analyserNode: analyser });
      const recorder = this.deps.createRecorder(stream, mimeType);
      this.session = { recorder, chunks: [], mimeType };
      await this.openSocket(start, () => this.beginLocal(recorder));
    } catch (failure) {
      if (failure instanceof Superseded || start !== this.starts) {
        if (stream && stream !== this.stream) for (const track of stream.getTracks()) track.stop();
        return;
      }
      const message = errorText(failure) || MIC_FAILED;
      const denied = message.includes("NotAllowedError") || message.includes("Permission");
      this.fail(denied ? MIC_DENIED : message);
    }
  }

  async startListeningFromRelay(options: StartOptions = {}): Promise<void> {
    const start = this.beginStart(options);
    this.set({ status: "initializing", error: null });
    try {
      await this.openSocket(start, () => this.beginBilling("phone"));
    } catch (failure) {
      if (failure instanceof Superseded || start !== this.starts) return;
      this.fail(errorText(failure) || CONNECT_FAILED);
    }
  }

  /** Starts again from the source of the last start, appending to what was heard. */
  resume(): Promise<void> {
    return this.lastSource === "phone"
      ? this.startListeningFromRelay({ resume: true })
      : this.startListening({ resume: true });
  }

  /** A start ends whatever session runs (billing it) and makes every older start give up. */
  private beginStart({ resume = false }: StartOptions): number {
    if (this.socket || this.billing || this.stream || isActive(this.session.recorder)) {
      this.stopEverything({ keepAudio: resume });
    }
    this.starts += 1;
    this.userStopped = false;
    this.interim = "";
    if (resume) {
      if (this.session.chunks.length > 0 || this.session.recorder) this.earlier.push(this.session);
    } else {
      this.segments = [];
      this.earlier = [];
    }
    this.session = emptyTake();
    return this.starts;
  }

  private beginBilling(source: AudioSource): void {
    this.lastSource = source;
    this.billing = { startedAt: this.deps.now(), appointmentId: this.callbacks.appointmentId(), source };
    this.set({ status: "listening", audioSource: source });
  }

  private beginLocal(recorder: MediaRecorder): void {
    this.beginBilling("local");
    const take = this.session;
    recorder.addEventListener("dataavailable", (event: BlobEvent) => {
      if (!event.data || event.data.size === 0) return;
      take.chunks.push(event.data);
      const socket = this.socket;
      if (take === this.session && socket && socket.ws.readyState === WebSocket.OPEN) socket.ws.send(event.data);
    });
    recorder.start(SLICE_MS);
  }

  /** Settles once the socket opened, failed or closed; throws when none could be opened. */
  private async openSocket(start: number, onOpen: () => void): Promise<void> {
    const key = await this.deps.getKey();
    if (start !== this.starts) throw new Superseded();
    if (!key) {
      this.stopEverything({ keepAudio: true });
      this.set({ status: "error", error: KEY_MISSING });
      return;
    }
    const url = this.deps.streamUrl();
    if (!url) {
      this.fail(SPEECH_ORIGIN_REFUSED);
      return;
    }
    let ws: WebSocket;
    try {
      ws = this.deps.openSocket(url, ["token", key]);
    } catch {
      // The browser's own text may quote the subprotocols, and with them the key.
      throw new Error(CONNECT_FAILED);
    }
    const socket: Socket = { ws, closedByUs: false, keepAlive: null };
    this.socket = socket;
    const socketNumber = ++this.sockets;
    return new Promise<void>((resolve) => {
      const settle = () => resolve();
      ws.addEventListener("open", () => {
        if (socket !== this.socket || start !== this.starts) {
          this.closeSocket(socket);
          settle();
          return;
        }
        onOpen();
        socket.keepAlive = this.deps.setInterval(() => {
          if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type: "KeepAlive" }));
        }, KEEP_ALIVE_MS);
        settle();
      });
      ws.addEventListener("message", (event: MessageEvent) => {
        if (socket === this.socket) this.onMessage(event.data, socketNumber);
      });
      ws.addEventListener("error", () => {
        settle();
        if (socket !== this.socket || socket.closedByUs) return;
        this.fail(CONNECTION_FAILED);
      });
      ws.addEventListener("close", (event: CloseEvent) => {
        this.deps.clearInterval(socket.keepAlive);
        socket.keepAlive = null;
        settle();
        if (socket !== this.socket || socket.closedByUs || this.userStopped) return;
        if (event.code !== 1000) {
          this.fail(closeCodeMessage(event.code));
        } else if (this.view.status === "listening" || this.view.status === "initializing") {
          this.stopEverything({ keepAudio: true });
          this.set({ status: "idle", audioSource: null });
        }
      });
    });
  }

  private joinedFinal(): string {
    return this.segments.map((segment) => segment.text).join(" ");
  }

  private onMessage(data: unknown, socketNumber: number): void {
    if (typeof data !== "string") return;
    let message: {
      type?: string;
      message?: string;
      err_msg?: string;
      is_final?: boolean;
      channel?: { alternatives?: { transcript?: string }[] };
    };
    try {
      message = JSON.parse(data);
    } catch (failure) {
      console.error("Deepgram message parsing error:", failure);
      return;
    }
    if (message?.type === "Error") {
      console.error("Deepgram error:", message);
      this.fail(`Deepgram error: ${message.message || message.err_msg || "Unknown error"}`);
      return;
    }
    if (message?.type !== "Results" || this.muted) return;
    const segment = message.channel?.alternatives?.[0]?.transcript ?? "";
    if (!segment) return;
    if (message.is_final === true) {
      this.segments.push({ text: segment, socket: socketNumber });
      this.interim = "";
      const finalText = this.joinedFinal();
      this.callbacks.onTranscript(finalText);
      this.callbacks.onFinalTranscript?.(finalText);
    } else {
      this.interim = segment;
      const finalText = this.joinedFinal();
      this.callbacks.onTranscript(finalText ? `${finalText} ${segment}` : segment);
    }
  }

  /** Marks where a dictation begins (perio mode's start). */
  markTranscript(): TranscriptMark {
    return { segments: this.segments.length, interimOnSocket: this.interim ? this.sockets : null };
  }

  /** What was heard since the mark: its final segments, then the interim segment showing. */
  textSince(mark: TranscriptMark): string {
    let later = this.segments.slice(mark.segments);
    if (later.length > 0 && later[0].socket === mark.interimOnSocket) later = later.slice(1);
    return [...later.map((segment) => segment.text), this.interim].filter(Boolean).join(" ");
  }

  // --- ends ---

  private stopEverything({ keepAudio }: { keepAudio: boolean }): void {
    for (const take of [this.session, this.perio]) {
      if (isActive(take.recorder)) {
        try {
          take.recorder.stop();
        } catch {
          // already stopping
        }
      }
    }
    if (!keepAudio) {
      this.session = emptyTake(this.session.mimeType);
      this.perio = emptyTake(this.perio.mimeType);
      this.earlier = [];
    }
    // The service never finalises an interim segment once its socket goes. When the capture
    // goes on (a pause, a failure to resume from), the words it showed stay in the text.
    if (keepAudio && this.interim) {
      this.segments.push({ text: this.interim, socket: this.sockets });
      const finalText = this.joinedFinal();
      this.callbacks.onTranscript(finalText);
      this.callbacks.onFinalTranscript?.(finalText);
    }
    this.interim = "";
    this.tearDown();
    this.bill();
  }

  private tearDown(): void {
    this.session.recorder = null;
    this.perio.recorder = null;
    if (this.socket) this.closeSocket(this.socket);
    this.socket = null;
    const context = this.audioContext;
    this.audioContext = null;
    if (context) context.close().catch(() => undefined);
    if (this.stream) for (const track of this.stream.getTracks()) track.stop();
    this.stream = null;
    if (this.view.analyserNode) this.set({ analyserNode: null });
  }

  private closeSocket(socket: Socket): void {
    socket.closedByUs = true;
    this.deps.clearInterval(socket.keepAlive);
    socket.keepAlive = null;
    try {
      socket.ws.close();
    } catch {
      // closing an unopened socket may throw in some engines
    }
  }

  private bill(): void {
    const billing = this.billing;
    this.billing = null;
    if (!billing) return;
    const audioMs = Math.round(this.deps.now() - billing.startedAt);
    if (audioMs > 0) this.deps.emitCost(speechCostEvent(audioMs, billing.appointmentId, billing.source));
  }

  private resetAfterEnd(): void {
    this.segments = [];
    this.set({ status: "idle", audioSource: null });
  }

  /** Every chunk of the capture so far, earlier starts first. */
  private joinAll(take: Take, mimeType: string): Blob | null {
    const chunks = [...this.earlier.flatMap((earlier) => earlier.chunks), ...take.chunks];
    return chunks.length ? new Blob(chunks, { type: mimeType }) : null;
  }

  /** The phone stopped recording: the session ends (billed) but its text and audio stay. */
  pauseListening(): void {
    this.userStopped = true;
    this.stopEverything({ keepAudio: true });
    this.set({ status: "idle", audioSource: null });
  }

  stopListening(): void {
    this.userStopped = true;
    this.stopEverything({ keepAudio: false });
    this.resetAfterEnd();
  }

  async flushRecording(): Promise<Recording> {
    this.userStopped = true;
    const take = this.session;
    const mimeType = take.mimeType || this.deps.pickMimeType() || "audio/webm";
    const recorder = take.recorder;
    if (isActive(recorder)) {
      let blob: Blob | null = null;
      try {
        const done = stopped(recorder);
        if (recorder.state === "recording") recorder.requestData();
        recorder.stop();
        await done;
        blob = this.joinAll(take, mimeType);
      } catch {
        blob = null;
      }
      this.endFlush(take);
      return { blob, mimeType };
    }
    const keptType = take.mimeType || this.earlier.find((earlier) => earlier.mimeType)?.mimeType || "audio/webm";
    const blob = this.joinAll(take, keptType);
    this.endFlush(take);
    return blob ? { blob, mimeType: keptType } : { blob: null, mimeType: "" };
  }

  private endFlush(take: Take): void {
    // A start made while the recorder was stopping owns the capture now.
    if (this.session !== take) return;
    this.stopEverything({ keepAudio: false });
    this.resetAfterEnd();
  }

  startPerioRecording(): void {
    const stream = this.stream;
    const mimeType = this.deps.pickMimeType();
    if (!stream || !mimeType) return;
    const recorder = this.deps.createRecorder(stream, mimeType);
    const take: Take = { recorder, chunks: [], mimeType };
    this.perio = take;
    recorder.addEventListener("dataavailable", (event: BlobEvent) => {
      if (event.data && event.data.size > 0) take.chunks.push(event.data);
    });
    recorder.start(SLICE_MS);
  }

  async stopPerioRecording(): Promise<Recording> {
    const take = this.perio;
    const mimeType = take.mimeType || this.deps.pickMimeType() || "audio/webm";
    const recorder = take.recorder;
    this.perio = emptyTake();
    if (isActive(recorder)) {
      try {
        const done = stopped(recorder);
        if (recorder.state === "recording") recorder.requestData();
        recorder.stop();
        await done;
        return { blob: joinTake(take, mimeType), mimeType };
      } catch {
        return { blob: null, mimeType };
      }
    }
    const blob = joinTake(take, mimeType);
    return blob ? { blob, mimeType } : { blob: null, mimeType: "" };
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    if (this.stream) for (const track of this.stream.getAudioTracks()) track.enabled = !muted;
  }

  feedRelayAudio(chunk: Blob | ArrayBuffer): void {
    if (this.muted) return;
    const size = chunk instanceof Blob ? chunk.size : chunk.byteLength;
    if (this.view.status === "listening" && size > 0) {
      this.session.chunks.push(chunk instanceof Blob ? chunk : new Blob([chunk]));
    }
    const socket = this.socket;
    if (socket && socket.ws.readyState === WebSocket.OPEN) socket.ws.send(chunk);
  }

  /** The screen went away. */
  dispose(): void {
    this.userStopped = true;
    this.starts += 1;
    this.stopEverything({ keepAudio: false });
    this.segments = [];
    this.view = { status: "idle", audioSource: null, error: null, analyserNode: null };
  }
}
