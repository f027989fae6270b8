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
//   only a stop, a flush or a fresh start empties them. Each start is a take of its own
//   (a new recorder, a new file); the recording handed over joins them into one file;
// - every socket is sent its take from the take's first byte (the WebM header): slices
//   made before the socket opened wait for it;
// - while muted no audio is sent: the microphone's tracks are disabled (on every stream
//   opened while the mute holds) and its slices wait for the unmute; the phone's audio is
//   neither sent nor kept. Results that arrive while muted are for words said before the
//   mute, and are kept;
// - a perio dictation from the microphone is recorded whole across a dropped connection:
//   its recorder and the microphone go on until the dictation ends;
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
import { joinMp4Takes } from "./mp4Join";
import { joinWebmTakes } from "./webmJoin";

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
  /** False when the recording misses part of what it was to hold. */
  whole?: boolean;
  /** The recording's length, when its join could tell it. */
  durationMs?: number | null;
}

/** What was said during a dictation, and whether all of it was heard. */
export interface Dictation {
  text: string;
  whole: boolean;
}

export interface SpeechCallbacks {
  onTranscript(text: string): void;
  onFinalTranscript?(text: string): void;
  onNoDevice(): void;
  appointmentId(): string | null;
  /** Every slice of the session's recording as it is made, with its take's number (from 1) and type. */
  onRecorded?(chunk: Blob, take: number, mimeType: string): void;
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
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const KEY_MISSING = "Deepgram API key not configured. Add DEEPGRAM_API_KEY to your .env file.";
export const CONNECTION_FAILED = "Voice connection failed. Check your network and API key.";
export const CONNECT_FAILED = "Failed to connect to transcription service";
export const MIC_DENIED = "Microphone access denied. Please allow microphone access and try again.";
export const MIC_FAILED = "Failed to access microphone";
export const NO_RECORDING = "Browser does not support audio recording.";
export const SERVICE_ENDED = "The speech service ended the session. Resume listening to go on.";
export const PHONE_DROPPED = "The phone lost its connection. Listening goes on when it reconnects.";
export const PHONE_EXPIRED = "The phone's session ran out. Reconnect the phone to go on.";

const KEEP_ALIVE_MS = 3000;
const SLICE_MS = 250;
/** How long the end of a dictation waits for the finals of what was said before it. */
export const END_FINAL_WAIT_MS = 2500;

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
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

interface Socket {
  ws: WebSocket;
  closedByUs: boolean;
  keepAlive: unknown;
  /** The take it streams, and how many of its slices it was sent. */
  take: Take | null;
  sent: number;
  /** How far into its audio (seconds) the service's finals have reached, when it said. */
  finalsTo?: number;
  /** Final results it gave, those of silence too. */
  finals: number;
  /** Its latest result carried no times: the service does not time its results. */
  untimed?: boolean;
}

/**
 * One recorder (or one recording of the phone) with the slices it produced; late slices
 * land in its own list. A phone take that lost a slice (muted) takes no more: the bytes
 * after a gap are no readable stream.
 */
interface Take {
  recorder: MediaRecorder | null;
  chunks: Blob[];
  mimeType: string;
  phone?: boolean;
  broken?: boolean;
  /** A perio take whose recorder was stopped before the dictation ended. */
  cut?: boolean;
  /** When its audio began, on `deps.now()`'s clock: where the service's word times count from. */
  startedAt?: number;
  /** The session take's number in this capture, counted from 1. */
  number?: number;
}

interface Billing {
  startedAt: number;
  appointmentId: string | null;
  source: AudioSource;
}

class Superseded extends Error {}

/** A word of a result, with where it starts in the socket's audio (seconds). */
interface TimedWord {
  text: string;
  start: number;
}

/** A final segment, with the socket it came on: the same utterance never spans two sockets. */
interface Segment {
  text: string;
  socket: number;
  /** Its words with their times, when the service gave them all. */
  words?: TimedWord[];
  /** Where its audio ends in the socket's audio (seconds), when the service said. */
  end?: number;
}

/**
 * Where a dictation starts: the final segments so far, and the interim showing at that
 * moment, which belongs to what was said before and is cut off its finals.
 */
export interface TranscriptMark {
  segments: number;
  interim: string;
  interimOnSocket: number | null;
  /** The socket listening at the mark. */
  socket: number | null;
  /** Where the mark falls in that socket's audio (seconds), when a take was running. */
  audioAt: number | null;
  /** Interruptions of listening so far. */
  breaks: number;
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

const normalWords = (text: string) =>
  text
    .toLowerCase()
    .split(/\s+/)
    .map((word) => word.replace(/[^\p{L}\p{N}']/gu, ""))
    .filter(Boolean);

/**
 * How many leading words of `words` say what `shown` (an interim) showed: the service may
 * finalise it in other words, in several finals, or run on past it. Null when none match.
 */
export function wordsCovering(shown: string, words: string[]): number | null {
  const a = normalWords(shown);
  const b = words.slice(0, a.length + 3).map((word) => normalWords(word)[0] ?? "");
  // Longest common subsequence; the shortest prefix of `b` that reaches it.
  const row = new Array<number>(b.length + 1).fill(0);
  for (const word of a) {
    let diagonal = 0;
    for (let j = 1; j <= b.length; j++) {
      const above = row[j]!;
      row[j] = word === b[j - 1] ? diagonal + 1 : Math.max(above, row[j - 1]!);
      diagonal = above;
    }
  }
  const best = row[b.length]!;
  return best === 0 ? null : row.indexOf(best);
}

function joinTake(take: Take, mimeType: string): Blob | null {
  return take.chunks.length ? new Blob(take.chunks, { type: mimeType }) : null;
}

/**
 * Takes as one recording: WebM and MP4 takes are joined into one file that plays all of them
 * (a single take too: WebKit's MP4 recorder ends it with a fragment header that points into
 * the next one, and a recorder's WebM states no length, so players cannot seek it). Ogg
 * streams chain when put end to end. With the length when the join could tell it.
 */
async function joinTakes(
  takes: Take[],
  mimeType: string,
): Promise<{ recording: Blob; durationMs: number | null } | null> {
  const kept = takes.filter((take) => take.chunks.length > 0);
  if (kept.length === 0) return null;
  if (!joinerOf(mimeType)) {
    return {
      recording: new Blob(
        kept.flatMap((take) => take.chunks),
        { type: mimeType },
      ),
      durationMs: null,
    };
  }
  const files = await Promise.all(kept.map(async (take) => new Uint8Array(await new Blob(take.chunks).arrayBuffer())));
  return joinRecordingFilesTimed(files, mimeType);
}

const joinerOf = (mimeType: string) =>
  mimeType.includes("mp4") ? joinMp4Takes : mimeType.includes("webm") ? joinWebmTakes : null;

/** The files of a recording's takes, in order, as one recording (see joinTakes); null without bytes. */
export function joinRecordingFiles(files: Uint8Array[], mimeType: string): Blob | null {
  return joinRecordingFilesTimed(files, mimeType)?.recording ?? null;
}

/** As joinRecordingFiles, with the joined recording's length when the join could tell it. */
export function joinRecordingFilesTimed(
  files: Uint8Array[],
  mimeType: string,
): { recording: Blob; durationMs: number | null } | null {
  const kept = files.filter((file) => file.length > 0);
  if (kept.length === 0) return null;
  const join = joinerOf(mimeType);
  const joined = join?.(kept);
  if (joined)
    return { recording: new Blob([joined.bytes as BlobPart], { type: mimeType }), durationMs: joined.durationMs };
  if (join) console.warn("Recording takes could not be joined into one file; only the first may play.");
  return { recording: new Blob(kept as BlobPart[], { type: mimeType }), durationMs: null };
}

/** A result's words with their times; undefined unless every word has its text and start. */
function timedWords(words: { word?: string; punctuated_word?: string; start?: number }[] | undefined) {
  if (!words?.length) return undefined;
  const timed: TimedWord[] = [];
  for (const word of words) {
    const text = word.punctuated_word ?? word.word;
    if (!text || typeof word.start !== "number" || !Number.isFinite(word.start)) return undefined;
    timed.push({ text, start: word.start });
  }
  return timed;
}

const wordsOf = (segments: Segment[]) => segments.flatMap((segment) => segment.text.split(/\s+/).filter(Boolean));

const endsSentence = (word: string) => /[.!?]["'\u2019\u201d)\]]*$/.test(word);

/**
 * How many words of `finals` the first `count` are with the rest of their sentence: up to a
 * word that ends one, or the end of the final the last of them is in (the service ends a final
 * at a pause).
 */
function throughSentence(finals: Segment[], count: number): number {
  if (count === 0) return 0;
  let before = 0;
  for (const segment of finals) {
    const words = wordsOf([segment]);
    if (count <= before + words.length) {
      let kept = count - before;
      while (kept < words.length && !endsSentence(words[kept - 1]!)) kept += 1;
      return before + kept;
    }
    before += words.length;
  }
  return count;
}

export class SpeechCapture {
  private view: SpeechView = { status: "idle", audioSource: null, error: null, analyserNode: null };
  private readonly watchers = new Set<() => void>();
  private socket: Socket | null = null;
  private session: Take = emptyTake();
  private perio: Take = emptyTake();
  private stream: MediaStream | null = null;
  /** What the recorders record, when not the microphone's stream itself. */
  private recorded: MediaStream | null = null;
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
  private breaks = 0;
  private takeCount = 0;
  /** Called on every final segment while a dictation's end waits for its final. */
  private onFinal: (() => void) | null = null;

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
    this.stopEverything({ keepAudio: true, keepPerio: true });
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
      // A perio dictation that outlived a drop kept the microphone: the resume goes on with it.
      const kept = this.stream;
      if (!kept) {
        stream = await devices.getUserMedia({
          audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
        });
        guard();
        this.stream = stream;
        this.setMuted(this.muted);
        const context = this.deps.createAudioContext();
        this.audioContext = context;
        const analyser = context.createAnalyser();
        analyser.fftSize = 256;
        analyser.smoothingTimeConstant = 0.7;
        const source = context.createMediaStreamSource(stream);
        source.connect(analyser);
        // WebKit's MP4 recorder, once its track is disabled and enabled again (a mute), stamps
        // what follows from its clock's origin and fills the gap with silence: hours of it. Fed
        // by the audio graph, its track never changes, and a muted microphone is heard as silence.
        if (mimeType.includes("mp4")) {
          // One channel, as the microphone gives: the graph's default of two doubles the file.
          const graph = context.createMediaStreamDestination();
          graph.channelCount = 1;
          graph.channelCountMode = "explicit";
          source.connect(graph);
          this.recorded = graph.stream;
        }
        this.set({ analyserNode: analyser });
      }
      const recorder = this.deps.createRecorder(this.recorded ?? this.stream!, mimeType);
      this.session = { recorder, chunks: [], mimeType, number: this.session.number };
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

  /** A recording of the phone begins: its audio is kept from its first slice. */
  async startListeningFromRelay(options: StartOptions = {}): Promise<void> {
    const start = this.beginStart(options);
    this.session.phone = true;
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
    if (
      this.socket ||
      this.billing ||
      isActive(this.session.recorder) ||
      (this.stream && !isActive(this.perio.recorder))
    ) {
      this.stopEverything({ keepAudio: resume, keepPerio: resume });
    } else if (!resume) {
      this.stopEverything({ keepAudio: false });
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
    this.session = { ...emptyTake(), number: ++this.takeCount };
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
      this.callbacks.onRecorded?.(event.data, take.number ?? 0, take.mimeType);
      this.pump();
    });
    recorder.start(SLICE_MS);
    take.startedAt = this.deps.now();
  }

  /** Sends the current socket what its take holds and it was not sent yet; nothing while muted. */
  private pump(): void {
    const socket = this.socket;
    if (!socket || this.muted || socket.ws.readyState !== WebSocket.OPEN) return;
    if (!socket.take) socket.take = this.session;
    if (socket.take !== this.session) return;
    const chunks = socket.take.chunks;
    while (socket.sent < chunks.length) socket.ws.send(chunks[socket.sent++]!);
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
    const socket: Socket = { ws, closedByUs: false, keepAlive: null, take: null, sent: 0, finals: 0 };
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
        this.pump();
        socket.keepAlive = this.deps.setInterval(() => {
          if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type: "KeepAlive" }));
        }, KEEP_ALIVE_MS);
        settle();
      });
      ws.addEventListener("message", (event: MessageEvent) => {
        if (socket === this.socket) this.onMessage(event.data, socket, socketNumber);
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
          // Idle would look as if the screen still listened: say so, and offer the resume.
          this.fail(SERVICE_ENDED);
        }
      });
    });
  }

  private joinedFinal(): string {
    return this.segments.map((segment) => segment.text).join(" ");
  }

  private onMessage(data: unknown, socket: Socket, socketNumber: number): void {
    if (typeof data !== "string") return;
    let message: {
      type?: string;
      message?: string;
      err_msg?: string;
      is_final?: boolean;
      start?: number;
      duration?: number;
      channel?: {
        alternatives?: { transcript?: string; words?: { word?: string; punctuated_word?: string; start?: number }[] }[];
      };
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
    if (message?.type !== "Results") return;
    const alternative = message.channel?.alternatives?.[0];
    const segment = alternative?.transcript ?? "";
    const end =
      typeof message.start === "number" && typeof message.duration === "number"
        ? message.start + message.duration
        : undefined;
    socket.untimed = end === undefined;
    // A final of silence (no words) says how far the service has heard too.
    if (message.is_final === true) {
      socket.finals += 1;
      if (end !== undefined) socket.finalsTo = Math.max(socket.finalsTo ?? 0, end);
    }
    if (!segment) {
      if (message.is_final === true) this.onFinal?.();
      return;
    }
    if (message.is_final === true) {
      this.segments.push({ text: segment, socket: socketNumber, words: timedWords(alternative?.words), end });
      this.interim = "";
      const finalText = this.joinedFinal();
      this.callbacks.onTranscript(finalText);
      this.callbacks.onFinalTranscript?.(finalText);
      this.onFinal?.();
    } else {
      this.interim = segment;
      const finalText = this.joinedFinal();
      this.callbacks.onTranscript(finalText ? `${finalText} ${segment}` : segment);
    }
  }

  /** Marks where a dictation begins (perio mode's start). */
  markTranscript(): TranscriptMark {
    const startedAt = this.socket?.take?.startedAt;
    return {
      segments: this.segments.length,
      interim: this.interim,
      interimOnSocket: this.interim ? this.sockets : null,
      socket: this.socket ? this.sockets : null,
      audioAt: startedAt !== undefined ? (this.deps.now() - startedAt) / 1000 : null,
      breaks: this.breaks,
    };
  }

  /**
   * What was said from the mark to now. The words showing at the start are cut by what the
   * screen showed. At the end, the service may not have finalised all that was said before it,
   * shown or not: while a take runs, its finals are waited for (a while) until they reach the
   * end's moment in the audio, and their words timed before that moment are kept; without
   * times, the words that showed and the rest of their sentence. Not whole when listening
   * stopped in between, or is stopped now.
   */
  async dictationSince(mark: TranscriptMark): Promise<Dictation> {
    const end = this.markTranscript();
    const whole = end.breaks === mark.breaks && this.view.status === "listening";
    // A service known to give no times cannot say where its finals reach.
    const timesToCome = whole && end.audioAt !== null && !this.socket?.untimed;
    if (end.interim || timesToCome) await this.finalsReaching(end);
    const later = this.segments.slice(mark.segments);
    const during = later.slice(0, end.segments - mark.segments);
    let words = wordsOf(during);
    if (mark.interim) {
      const lead: Segment[] = [];
      for (const segment of during) {
        if (segment.socket !== mark.interimOnSocket) break;
        lead.push(segment);
      }
      // Said in other words altogether: its first final is taken for it.
      const cut = lead.length ? (wordsCovering(mark.interim, wordsOf(lead)) ?? wordsOf(lead.slice(0, 1)).length) : 0;
      words = words.slice(cut);
    }
    const finals = later.slice(during.length).filter((segment) => segment.socket === end.socket);
    if (end.interim || finals.length > 0) {
      const after = wordsOf(finals);
      const covered = end.interim && after.length ? wordsCovering(end.interim, after) : null;
      const showing = end.interim ? (covered ?? normalWords(end.interim).length) : 0;
      const seen =
        covered === null
          ? wordsOf([{ text: end.interim, socket: 0 }])
          : after.slice(0, throughSentence(finals, covered));
      const timed = end.audioAt !== null && finals.length > 0 && finals.every((segment) => segment.words);
      const byTime = timed
        ? finals.flatMap((segment) =>
            segment.words!.filter((word) => word.start < end.audioAt!).map((word) => word.text),
          )
        : [];
      // Never fewer words than were showing: times from a clock that ran apart keep what was seen.
      const tail = timed && byTime.length >= showing ? byTime : seen;
      words = [...words, ...tail];
    }
    return { text: words.join(" "), whole };
  }

  /**
   * Waits until the finals after `end` reach its moment in the audio, or (without times) say
   * all of what showed then; or the socket went, or a while passed.
   */
  private finalsReaching(end: TranscriptMark): Promise<void> {
    const shown = normalWords(end.interim).length;
    const finalsBefore = this.socket?.finals ?? 0;
    const covered = () => {
      // A final from before the end reaching past it says only that the clocks ran apart.
      const reached = this.socket && this.socket.finals > finalsBefore ? this.socket.finalsTo : undefined;
      if (end.audioAt !== null && reached !== undefined && reached >= end.audioAt) return true;
      if (!end.interim) return false;
      const after = this.segments.slice(end.segments).filter((segment) => segment.socket === end.socket);
      const finals = wordsOf(after);
      const count = finals.length ? wordsCovering(end.interim, finals) : null;
      if (count === null) return false;
      // Every shown word matched, or the service has moved on past them.
      return normalWords(finals.slice(0, count).join(" ")).length >= shown || finals.length > count;
    };
    return new Promise<void>((resolve) => {
      const done = () => {
        this.deps.clearTimeout(timer);
        if (this.onFinal === check) this.onFinal = null;
        resolve();
      };
      const check = () => {
        if (covered() || this.sockets !== end.socket || !this.socket) done();
      };
      const timer = this.deps.setTimeout(done, END_FINAL_WAIT_MS);
      this.onFinal = check;
      check();
    });
  }

  // --- ends ---

  private stopEverything({ keepAudio, keepPerio = false }: { keepAudio: boolean; keepPerio?: boolean }): void {
    const keepMic = keepPerio && !!this.stream && isActive(this.perio.recorder);
    if (this.socket || this.billing) this.breaks += 1;
    for (const take of keepMic ? [this.session] : [this.session, this.perio]) {
      if (isActive(take.recorder)) {
        if (take === this.perio) take.cut = true;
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
    this.tearDown(keepMic);
    this.bill();
    this.onFinal?.();
  }

  private tearDown(keepMic = false): void {
    this.session.recorder = null;
    if (this.socket) this.closeSocket(this.socket);
    this.socket = null;
    if (!keepMic) this.releaseMic();
  }

  private releaseMic(): void {
    this.perio.recorder = null;
    const context = this.audioContext;
    this.audioContext = null;
    if (context) context.close().catch(() => undefined);
    for (const stream of [this.stream, this.recorded]) if (stream) for (const track of stream.getTracks()) track.stop();
    this.stream = null;
    this.recorded = null;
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

  /** The capture's takes so far, earlier starts first, as one recording. */
  private joinAll(take: Take, mimeType: string) {
    return joinTakes([...this.earlier, take], mimeType);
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
      let joined: Awaited<ReturnType<typeof joinTakes>> = null;
      try {
        const done = stopped(recorder);
        if (recorder.state === "recording") recorder.requestData();
        recorder.stop();
        await done;
        joined = await this.joinAll(take, mimeType);
      } catch {
        joined = null;
      }
      this.endFlush(take);
      return { blob: joined?.recording ?? null, mimeType, durationMs: joined?.durationMs ?? null };
    }
    const keptType = take.mimeType || this.earlier.find((earlier) => earlier.mimeType)?.mimeType || "audio/webm";
    const joined = await this.joinAll(take, keptType);
    this.endFlush(take);
    return joined
      ? { blob: joined.recording, mimeType: keptType, durationMs: joined.durationMs }
      : { blob: null, mimeType: "" };
  }

  private endFlush(take: Take): void {
    // A start made while the recorder was stopping owns the capture now.
    if (this.session !== take) return;
    this.stopEverything({ keepAudio: false });
    this.resetAfterEnd();
  }

  startPerioRecording(): void {
    const stream = this.recorded ?? this.stream;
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
    // The microphone was kept only for the dictation (the connection had dropped).
    if (this.stream && !isActive(this.session.recorder) && this.view.status !== "initializing") this.releaseMic();
    if (isActive(recorder)) {
      try {
        const done = stopped(recorder);
        if (recorder.state === "recording") recorder.requestData();
        recorder.stop();
        await done;
        return { blob: joinTake(take, mimeType), mimeType, whole: true };
      } catch {
        return { blob: null, mimeType, whole: false };
      }
    }
    if (take.cut) return { blob: joinTake(take, mimeType), mimeType, whole: false };
    const blob = joinTake(take, mimeType);
    return blob ? { blob, mimeType } : { blob: null, mimeType: "" };
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    if (this.stream) for (const track of this.stream.getAudioTracks()) track.enabled = !muted;
    this.pump();
  }

  /**
   * The phone went away while it recorded: listening stops with the reason, keeping what was
   * heard and recorded. What the phone's recording may still send is after a gap, and unreadable.
   */
  phoneLost(message: string): void {
    if (this.session.phone) this.session.broken = true;
    this.fail(message);
  }

  /** The source of the last start ("Resume listening" starts from it again). */
  get lastAudioSource(): AudioSource | null {
    return this.lastSource;
  }

  /** The phone's audio: kept from the first slice of its recording, whether or not a socket is open yet. */
  feedRelayAudio(chunk: Blob | ArrayBuffer): void {
    const size = chunk instanceof Blob ? chunk.size : chunk.byteLength;
    const take = this.session;
    if (size === 0 || !take.phone || take.broken) return;
    if (this.muted) {
      take.broken = true;
      return;
    }
    // Its first slice was recorded on the phone before it arrived.
    take.startedAt ??= this.deps.now() - SLICE_MS;
    const blob = chunk instanceof Blob ? chunk : new Blob([chunk]);
    take.chunks.push(blob);
    this.callbacks.onRecorded?.(blob, take.number ?? 0, take.mimeType || "audio/webm");
    this.pump();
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
