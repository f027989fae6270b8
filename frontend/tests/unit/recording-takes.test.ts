// A recording of several takes (each resume makes a new recorder, so a new file) is handed over as
// one file that plays every take in order. The takes are real recordings: Chromium's WebM and
// WebKitGTK's fragmented MP4 (whose last fragment repeats its fragment header). What the joined
// file holds is read by ffprobe and ffmpeg, never by the code under test.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { SpeechCapture, type SpeechDeps } from "@/speech/speechCapture";

const FIXTURES = path.resolve(__dirname, "../fixtures/takes");
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(FIXTURES, name)));
const folder = mkdtempSync(path.join(tmpdir(), "kelm-takes-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

let written = 0;
const files = new Map<Uint8Array, string>();
function onDisk(bytes: Uint8Array, extension: string): string {
  const known = files.get(bytes);
  if (known) return known;
  const file = path.join(folder, `${written++}.${extension}`);
  writeFileSync(file, bytes);
  files.set(bytes, file);
  return file;
}

interface Timeline {
  /** Seconds from the first packet's start to the last one's end. */
  length: number;
  /** Every packet's decoding time is later than the one before. */
  monotonic: boolean;
  /** The length the container states, null when it states none. */
  stated: number | null;
  /** What ffmpeg says while decoding every packet. */
  decodeErrors: string;
}

const seen = new Map<string, Timeline>();

function timeline(file: string): Timeline {
  const known = seen.get(file);
  if (known) return known;
  const probe = JSON.parse(
    execFileSync(
      "ffprobe",
      [
        "-v",
        "error",
        "-of",
        "json",
        "-select_streams",
        "a:0",
        "-show_entries",
        "packet=pts_time,dts_time,duration_time:format=duration",
        file,
      ],
      { encoding: "utf8" },
    ),
  ) as { packets: { pts_time: string; dts_time: string; duration_time?: string }[]; format: { duration?: string } };
  const packets = probe.packets.map((packet) => ({
    start: Number(packet.pts_time),
    dts: Number(packet.dts_time),
    end: Number(packet.pts_time) + Number(packet.duration_time ?? 0),
  }));
  const stated = Number(probe.format.duration);
  const decoded = spawnSync("ffmpeg", ["-v", "error", "-i", file, "-f", "null", "-"], { encoding: "utf8" });
  const found: Timeline = {
    length: Math.max(...packets.map((packet) => packet.end)) - Math.min(...packets.map((packet) => packet.start)),
    monotonic: packets.every((packet, i) => i === 0 || packet.dts > packets[i - 1]!.dts),
    stated: Number.isFinite(stated) ? stated : null,
    decodeErrors: decoded.status === 0 ? decoded.stderr : `ffmpeg ended with ${decoded.status}: ${decoded.stderr}`,
  };
  seen.set(file, found);
  return found;
}

/** A file without its header: its bytes from the first fragment (MP4) or cluster (WebM) on. */
function headerless(bytes: Uint8Array, extension: string): Uint8Array {
  const marker = extension === "mp4" ? Buffer.from("moof") : Buffer.from([0x1f, 0x43, 0xb6, 0x75]);
  const at = Buffer.from(bytes).indexOf(marker);
  return bytes.slice(extension === "mp4" ? at - 4 : at);
}

/** One recorder per take: it hands over its take in three slices, and nothing more at its stop. */
class TakeRecorder extends EventTarget {
  state: "inactive" | "recording" = "inactive";
  constructor(private readonly take: Uint8Array) {
    super();
  }
  start() {
    this.state = "recording";
    const third = Math.ceil(this.take.length / 3);
    for (let at = 0; at < this.take.length; at += third) {
      this.dispatchEvent(
        Object.assign(new Event("dataavailable"), { data: new Blob([this.take.slice(at, at + third)]) }),
      );
    }
  }
  requestData() {}
  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    queueMicrotask(() => this.dispatchEvent(new Event("stop")));
  }
}

class OpenSocket extends EventTarget {
  readyState = 0;
  send() {}
  close() {}
  open() {
    this.readyState = 1;
    this.dispatchEvent(new Event("open"));
  }
  drop() {
    this.readyState = 3;
    this.dispatchEvent(Object.assign(new Event("close"), { code: 1006 }));
  }
}

/** The capture's recording of `takes`: the first start, then a resume after each drop. */
/** The capture's flushed recording of `takes`, with the length it states for the appointment's end. */
async function flushedOf(takes: Uint8Array[], mimeType: string) {
  const sockets: OpenSocket[] = [];
  const queue = [...takes];
  const track = { enabled: true, stop() {} };
  const deps: SpeechDeps = {
    getKey: async () => "key",
    openSocket: () => {
      sockets.push(new OpenSocket());
      return sockets.at(-1) as unknown as WebSocket;
    },
    now: () => 0,
    emitCost: () => {},
    mediaDevices: () =>
      ({
        enumerateDevices: async () => [{ kind: "audioinput" }],
        getUserMedia: async () => ({ getTracks: () => [track], getAudioTracks: () => [track] }),
      }) as unknown as MediaDevices,
    createAudioContext: () =>
      ({
        createAnalyser: () => ({}),
        createMediaStreamSource: () => ({ connect() {} }),
        createMediaStreamDestination: () => ({ stream: { getTracks: () => [] } }),
        close: async () => undefined,
      }) as unknown as AudioContext,
    createRecorder: () => new TakeRecorder(queue.shift()!) as unknown as MediaRecorder,
    pickMimeType: () => mimeType,
    streamUrl: () => "wss://speech.test/v1/listen",
    setInterval: () => 0,
    clearInterval: () => {},
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const capture = new SpeechCapture({ onTranscript() {}, onNoDevice() {}, appointmentId: () => null }, deps);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  for (let i = 0; i < takes.length; i++) {
    const started = i === 0 ? capture.startListening() : capture.resume();
    await settle();
    sockets.at(-1)!.open();
    await started;
    if (i < takes.length - 1) {
      sockets.at(-1)!.drop();
      await settle();
    }
  }
  const { blob, durationMs } = await capture.flushRecording();
  return { bytes: new Uint8Array(await blob!.arrayBuffer()), durationMs };
}

async function recordingOf(takes: Uint8Array[], mimeType: string): Promise<Uint8Array> {
  return (await flushedOf(takes, mimeType)).bytes;
}

const webm = ["chromium-1.webm", "chromium-2.webm"].map(fixture);
const mp4 = ["webkit-1.mp4", "webkit-2.mp4"].map(fixture);

describe("a recording of several takes", () => {
  it.each([
    ["WebM takes", "audio/webm;codecs=opus", "webm", webm, webm],
    ["MP4 takes", "audio/mp4", "mp4", mp4, mp4],
    [
      "WebM takes, one without its header",
      "audio/webm;codecs=opus",
      "webm",
      [webm[0]!, headerless(webm[1]!, "webm"), webm[1]!],
      webm,
    ],
    ["MP4 takes, one without its header", "audio/mp4", "mp4", [mp4[0]!, headerless(mp4[1]!, "mp4"), mp4[1]!], mp4],
  ])(
    "%s: one file that decodes without errors to the length of the takes it can play",
    async (_, type, extension, takes, playable) => {
      const expected = playable.reduce((sum, take) => sum + timeline(onDisk(take, extension)).length, 0);
      const flushed = await flushedOf(takes, type);
      const joined = timeline(onDisk(flushed.bytes, extension));
      expect(joined.decodeErrors).toBe("");
      expect(joined.monotonic).toBe(true);
      expect(joined.length).toBeGreaterThan(expected - 0.1);
      expect(joined.length).toBeLessThan(expected + 0.1);
      // The player's length comes from the header.
      expect(joined.stated).not.toBeNull();
      expect(Math.abs(joined.stated! - expected)).toBeLessThan(0.15);
      // So does the appointment's end, which may be sent long after the appointment ended.
      expect(Math.abs(flushed.durationMs! / 1000 - expected)).toBeLessThan(0.15);
    },
  );

  it("a single WebM take is handed over stating its length, which the recorder's file does not", async () => {
    const take = webm[0]!;
    const recorded = timeline(onDisk(take, "webm"));
    expect(recorded.stated).toBeNull();
    const handed = timeline(onDisk(await recordingOf([take], "audio/webm;codecs=opus"), "webm"));
    expect(handed.decodeErrors).toBe("");
    expect(handed.stated).not.toBeNull();
    expect(Math.abs(handed.stated! - recorded.length)).toBeLessThan(0.15);
  });

  it("a single MP4 take is handed over without the fragment header WebKit repeats at its end", async () => {
    const take = mp4[0]!;
    expect(timeline(onDisk(take, "mp4")).decodeErrors).not.toBe("");
    const handed = timeline(onDisk(await recordingOf([take], "audio/mp4"), "mp4"));
    expect(handed.decodeErrors).toBe("");
    expect(handed.length).toBeCloseTo(timeline(onDisk(take, "mp4")).length, 1);
  });
});
