// Live transcription against scripted sockets, recorders and a hand-moved clock.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFetch, installHost, json } from "./fakes";
import { SERVICE_ENDED, SpeechCapture, type SpeechDeps } from "@/speech/speechCapture";
import { closeCodeMessage, streamingAddress, prerecordedAddress } from "@/speech/speechService";
import type { CostEvent } from "@/bridge/native";

const KEY = "k3y-abc123";

class FakeSocket extends EventTarget {
  readyState = 0;
  sent: unknown[] = [];
  closedByPage = false;
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {
    super();
  }
  send(data: unknown) {
    this.sent.push(data);
  }
  close() {
    this.closedByPage = true;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.dispatchEvent(new Event("open"));
  }
  message(data: unknown) {
    this.dispatchEvent(
      Object.assign(new Event("message"), { data: typeof data === "string" ? data : JSON.stringify(data) }),
    );
  }
  drop(code: number) {
    this.readyState = 3;
    this.dispatchEvent(Object.assign(new Event("close"), { code }));
  }
  keepAlives() {
    return this.sent.filter((entry) => entry === '{"type":"KeepAlive"}').length;
  }
}

class FakeRecorder extends EventTarget {
  state: "inactive" | "recording" = "inactive";
  slice = 0;
  constructor(readonly mimeType: string) {
    super();
  }
  start(ms: number) {
    this.slice = ms;
    this.state = "recording";
  }
  emit(bytes: string) {
    this.dispatchEvent(Object.assign(new Event("dataavailable"), { data: new Blob([bytes]) }));
  }
  requestData() {
    this.emit("tail");
  }
  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    queueMicrotask(() => {
      this.emit("last");
      this.dispatchEvent(new Event("stop"));
    });
  }
}

function rig({ key = KEY, devices = ["audioinput"], mimeType = "audio/webm;codecs=opus", refuseSocket = false } = {}) {
  let clock = 0;
  const sockets: FakeSocket[] = [];
  const recorders: FakeRecorder[] = [];
  const intervals = new Map<number, () => void>();
  let nextInterval = 1;
  const costs: CostEvent[] = [];
  const tracks = [
    {
      enabled: true,
      stopped: false,
      stop() {
        this.stopped = true;
      },
    },
  ];
  const texts: string[] = [];
  const finals: string[] = [];
  let noDevice = 0;
  const deps: SpeechDeps = {
    getKey: async () => key,
    openSocket: (url, protocols) => {
      // What a browser says of a subprotocol it refuses: the value itself.
      if (refuseSocket) throw new SyntaxError(`The subprotocol '${protocols[1]}' is invalid.`);
      const socket = new FakeSocket(url, protocols);
      sockets.push(socket);
      return socket as unknown as WebSocket;
    },
    now: () => clock,
    emitCost: (event) => costs.push(event),
    mediaDevices: () =>
      ({
        enumerateDevices: async () => devices.map((kind) => ({ kind })),
        getUserMedia: async () => ({ getTracks: () => tracks, getAudioTracks: () => tracks }),
      }) as unknown as MediaDevices,
    createAudioContext: () =>
      ({
        createAnalyser: () => ({}),
        createMediaStreamSource: () => ({ connect() {} }),
        close: async () => undefined,
      }) as unknown as AudioContext,
    createRecorder: (_stream, type) => {
      const recorder = new FakeRecorder(type);
      recorders.push(recorder);
      return recorder as unknown as MediaRecorder;
    },
    pickMimeType: () => mimeType,
    streamUrl: () => "wss://speech.test/v1/listen?q",
    setInterval: (fn) => {
      intervals.set(nextInterval, fn);
      return nextInterval++;
    },
    clearInterval: (handle) => intervals.delete(handle as number),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  let appointment: string | null = "appt-1";
  const capture = new SpeechCapture(
    {
      onTranscript: (text) => texts.push(text),
      onFinalTranscript: (text) => finals.push(text),
      onNoDevice: () => noDevice++,
      appointmentId: () => appointment,
    },
    deps,
  );
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    capture,
    sockets,
    recorders,
    costs,
    tracks,
    texts,
    finals,
    noDevice: () => noDevice,
    advance: (ms: number) => (clock += ms),
    tickKeepAlive: () => [...intervals.values()].forEach((fn) => fn()),
    intervalCount: () => intervals.size,
    setAppointment: (id: string | null) => (appointment = id),
    settle,
    /** Starts from the microphone and opens the socket. */
    async listening() {
      const started = capture.startListening();
      await settle();
      sockets.at(-1)!.open();
      await started;
      return sockets.at(-1)!;
    },
  };
}

const results = (transcript: string, isFinal: boolean) => ({
  type: "Results",
  is_final: isFinal,
  channel: { alternatives: [{ transcript }] },
});

afterEach(() => vi.restoreAllMocks());

describe("speech service addresses", () => {
  it("streams with the query in its fixed order", () => {
    expect(streamingAddress("https://speech.example")).toBe(
      "wss://speech.example/v1/listen?model=nova-3-medical&language=en-NZ&interim_results=true&smart_format=true&endpointing=300&vad_events=true&filler_words=false",
    );
    expect(prerecordedAddress("https://speech.example")).toBe(
      "https://speech.example/v1/listen?model=nova-3-medical&smart_format=true",
    );
  });

  it.each([
    ["https://speech.example", "wss://speech.example/v1/listen"],
    ["https://speech.example:8443/", "wss://speech.example:8443/v1/listen"],
    ["http://127.0.0.1:5050", "ws://127.0.0.1:5050/v1/listen"],
    ["http://localhost:5050", "ws://localhost:5050/v1/listen"],
    ["http://[::1]:5050", "ws://[::1]:5050/v1/listen"],
    ["http://speech.example", null],
    ["http://127.0.0.1.evil.example", null],
    ["ws://127.0.0.1:5050", null],
    ["speech.example", null],
  ])("the key goes to %s only in the clear on loopback", (origin, stream) => {
    const address = streamingAddress(origin);
    expect(address === null ? null : address.split("?")[0]).toBe(stream);
  });

  it.each([
    [1005, "Voice connection dropped (network, sleep, or app backgrounded). Check your connection and try again."],
    [1006, "Voice connection dropped (network, sleep, or app backgrounded). Check your connection and try again."],
    [1011, "Transcription service error. Try again in a moment."],
    [1012, "Voice connection closed by the service. Try again."],
    [1013, "Voice connection closed by the service. Try again."],
    [4001, "Voice connection closed unexpectedly (code: 4001)."],
  ])("close %i reads %s", (code, text) => {
    expect(closeCodeMessage(code)).toBe(text);
  });
});

describe("a live session", () => {
  it("opens with the token subprotocol and the key, slices at 250 ms, keeps alive every tick", async () => {
    const r = rig();
    const socket = await r.listening();
    expect(socket.protocols).toEqual(["token", KEY]);
    expect(r.capture.state).toMatchObject({ status: "listening", audioSource: "local", error: null });
    expect(r.recorders[0]!.slice).toBe(250);
    r.recorders[0]!.emit("a");
    r.recorders[0]!.emit("");
    expect(socket.sent.filter((entry) => entry instanceof Blob)).toHaveLength(1);
    r.tickKeepAlive();
    r.tickKeepAlive();
    expect(socket.keepAlives()).toBe(2);
  });

  it("joins final segments with one space and shows the interim one after them", async () => {
    const r = rig();
    const socket = await r.listening();
    socket.message(results("upper right", true));
    socket.message(results("three two", true));
    socket.message(results("four", false));
    socket.message(results("", true));
    socket.message({ type: "Metadata" });
    socket.message("not json");
    socket.message(results("four three", true));
    expect(r.texts).toEqual([
      "upper right",
      "upper right three two",
      "upper right three two four",
      "upper right three two four three",
    ]);
    expect(r.finals).toEqual(["upper right", "upper right three two", "upper right three two four three"]);
  });

  it.each([
    [
      "a drop while listening",
      1006,
      false,
      "error",
      "Voice connection dropped (network, sleep, or app backgrounded). Check your connection and try again.",
    ],
    ["a service failure", 1011, false, "error", "Transcription service error. Try again in a moment."],
    ["a restart of the service", 1012, false, "error", "Voice connection closed by the service. Try again."],
    ["a normal close the page did not ask for", 1000, false, "error", SERVICE_ENDED],
    ["a drop after the user stopped", 1006, true, "idle", null],
  ])("%s", async (_name, code, stopFirst, status, error) => {
    const r = rig();
    const socket = await r.listening();
    if (stopFirst) r.capture.stopListening();
    socket.drop(code);
    expect(r.capture.state.status).toBe(status);
    expect(r.capture.state.error).toBe(error);
    expect(r.tracks[0]!.stopped).toBe(true);
  });

  it.each([
    [{ type: "Error", message: "bad audio" }, "Deepgram error: bad audio"],
    [{ type: "Error", err_msg: "quota" }, "Deepgram error: quota"],
    [{ type: "Error" }, "Deepgram error: Unknown error"],
  ])("a service error %j ends the session with its text", async (frame, text) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const r = rig();
    const socket = await r.listening();
    socket.message(frame);
    expect(r.capture.state).toMatchObject({ status: "error", error: text, audioSource: null });
    expect(socket.closedByPage).toBe(true);
  });

  it("without an input device goes back to idle, asks for the phone and opens no socket", async () => {
    const r = rig({ devices: ["audiooutput"] });
    await r.capture.startListening();
    expect(r.capture.state.status).toBe("idle");
    expect(r.noDevice()).toBe(1);
    expect(r.sockets).toHaveLength(0);
  });

  it("with an empty key reports it and opens no socket", async () => {
    const r = rig({ key: "" });
    await r.capture.startListening();
    expect(r.capture.state).toMatchObject({
      status: "error",
      error: "Deepgram API key not configured. Add DEEPGRAM_API_KEY to your .env file.",
    });
    expect(r.sockets).toHaveLength(0);
    expect(r.tracks[0]!.stopped).toBe(true);
  });

  it("never puts the key into an error text when the socket cannot be made", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const r = rig({ refuseSocket: true });
    await r.capture.startListeningFromRelay();
    await r.capture.startListening();
    expect(r.capture.state).toMatchObject({ status: "error", error: "Failed to connect to transcription service" });
    expect(JSON.stringify(logged.mock.calls)).not.toContain(KEY);
  });

  it("bills a 90 s session once, with the appointment it started under", async () => {
    const r = rig();
    await r.listening();
    r.setAppointment("appt-2");
    r.advance(90_000);
    r.capture.stopListening();
    r.capture.stopListening();
    expect(r.costs).toEqual([
      {
        appointmentId: "appt-1",
        service: "stt",
        provider: "deepgram",
        model: "nova-3-medical",
        audioMs: 90_000,
        costMicroUsd: 7200,
        metadata: { source: "local" },
      },
    ]);
  });

  it("mutes the tracks and keeps the recorder running", async () => {
    const r = rig();
    await r.listening();
    r.capture.setMuted(true);
    expect(r.tracks[0]!.enabled).toBe(false);
    expect(r.recorders[0]!.state).toBe("recording");
    r.capture.setMuted(false);
    expect(r.tracks[0]!.enabled).toBe(true);
  });
});

describe("sessions that overlap or end early", () => {
  it("a new start ends and bills the running session; the old socket changes nothing after", async () => {
    const r = rig();
    const first = await r.listening();
    r.advance(10_000);
    const second = await r.listening();
    expect(first.closedByPage).toBe(true);
    expect(r.costs.map((cost) => cost.audioMs)).toEqual([10_000]);
    first.message(results("stale words", true));
    first.drop(1006);
    expect(r.capture.state).toMatchObject({ status: "listening", error: null });
    expect(r.texts).toEqual([]);
    second.message(results("fresh", true));
    expect(r.texts).toEqual(["fresh"]);
  });

  it("each socket keeps its own keep-alive: the old one stops, the new one runs", async () => {
    const r = rig();
    const first = await r.listening();
    const second = await r.listening();
    expect(r.intervalCount()).toBe(1);
    r.tickKeepAlive();
    expect([first.keepAlives(), second.keepAlives()]).toEqual([0, 1]);
  });

  it("a socket that opens for a start that is no longer the latest is closed unused", async () => {
    const r = rig();
    const older = r.capture.startListening();
    await r.settle();
    const stale = r.sockets[0]!;
    const newer = r.capture.startListening();
    await r.settle();
    stale.open();
    r.sockets[1]!.open();
    await Promise.all([older, newer]);
    expect(stale.closedByPage).toBe(true);
    expect(r.recorders.filter((recorder) => recorder.state === "recording")).toHaveLength(1);
    expect(r.capture.state.status).toBe("listening");
  });

  it("a flush hands over every slice with the recorder's type and bills the session", async () => {
    const r = rig();
    await r.listening();
    r.recorders[0]!.emit("one");
    r.advance(4_000);
    const flushed = await r.capture.flushRecording();
    expect(flushed.mimeType).toBe("audio/webm;codecs=opus");
    expect(await flushed.blob!.text()).toBe("onetaillast");
    expect(r.costs.map((cost) => cost.audioMs)).toEqual([4_000]);
    expect(r.capture.state.status).toBe("idle");
  });

  it("a dropped connection keeps the audio so far, with its type, for the next flush", async () => {
    const r = rig();
    const socket = await r.listening();
    r.recorders[0]!.emit("before");
    r.advance(2_000);
    socket.drop(1006);
    await r.settle();
    expect(r.capture.state.status).toBe("error");
    expect(r.costs).toHaveLength(1);
    const flushed = await r.capture.flushRecording();
    expect(flushed.mimeType).toBe("audio/webm;codecs=opus");
    expect(await flushed.blob!.text()).toBe("beforelast");
    expect(r.costs).toHaveLength(1);
  });

  it("a phone session keeps and sends the phone's audio from its first slice, and flushes it as audio/webm", async () => {
    const r = rig();
    const started = r.capture.startListeningFromRelay();
    await r.settle();
    const socket = r.sockets[0]!;
    r.capture.feedRelayAudio(new Blob(["early"]));
    socket.open();
    await started;
    r.capture.feedRelayAudio(new Blob(["p1"]));
    r.capture.feedRelayAudio(new Blob([]));
    r.capture.feedRelayAudio(new Blob(["p2"]));
    r.advance(1_500);
    // The slice sent before the service's socket opened holds the stream's header.
    const sent = await Promise.all(
      socket.sent.filter((entry): entry is Blob => entry instanceof Blob).map((b) => b.text()),
    );
    expect(sent).toEqual(["early", "p1", "p2"]);
    const flushed = await r.capture.flushRecording();
    expect(flushed.mimeType).toBe("audio/webm");
    expect(await flushed.blob!.text()).toBe("earlyp1p2");
    expect(r.costs).toEqual([expect.objectContaining({ audioMs: 1_500, metadata: { source: "phone" } })]);
  });

  /** A capture the phone feeds: `relay` is the phone's next start, `result` a result on its socket. */
  function phoneRig() {
    const r = rig();
    const relay = async () => {
      const started = r.capture.startListeningFromRelay({ resume: true });
      await r.settle();
      r.sockets.at(-1)!.open();
      await started;
    };
    const result = (transcript: string, isFinal: boolean) =>
      r.sockets.at(-1)!.message({ type: "Results", is_final: isFinal, channel: { alternatives: [{ transcript }] } });
    return { r, relay, result };
  }

  it("a phone pause and the next start append text and audio; a resume after a drop does too", async () => {
    const { r, relay, result } = phoneRig();
    await relay();
    r.capture.feedRelayAudio(new Blob(["a1"]));
    result("Upper right.", true);
    r.advance(1_000);
    r.capture.pauseListening();
    expect(r.capture.state.status).toBe("idle");
    expect(r.sockets[0]!.closedByPage).toBe(true);
    await relay();
    r.capture.feedRelayAudio(new Blob(["b1"]));
    result("Three two three.", true);
    r.advance(1_000);
    r.sockets.at(-1)!.drop(1006);
    await r.settle();
    expect(r.capture.state.status).toBe("error");
    const resumed = r.capture.resume();
    await r.settle();
    r.sockets.at(-1)!.open();
    await resumed;
    r.capture.feedRelayAudio(new Blob(["c1"]));
    result("Two.", true);
    r.advance(1_000);
    expect(r.finals.at(-1)).toBe("Upper right. Three two three. Two.");
    const flushed = await r.capture.flushRecording();
    expect(await flushed.blob!.text()).toBe("a1b1c1");
    expect(r.costs).toHaveLength(3);
  });

  it("the words showing when the phone pauses or the service drops stay in the text", async () => {
    const { r, relay, result } = phoneRig();
    await relay();
    result("Upper right.", true);
    result("Bleeding on sixteen.", false);
    r.capture.pauseListening();
    expect(r.finals.at(-1)).toBe("Upper right. Bleeding on sixteen.");
    await relay();
    result("Three two three.", true);
    result("Suppuration", false);
    r.sockets.at(-1)!.drop(1006);
    await r.settle();
    const resumed = r.capture.resume();
    await r.settle();
    r.sockets.at(-1)!.open();
    await resumed;
    result("Two.", true);
    expect(r.finals.at(-1)).toBe("Upper right. Bleeding on sixteen. Three two three. Suppuration Two.");
  });

  it("while muted, phone audio is neither sent nor kept, and results are kept (they are for words said before)", async () => {
    const r = rig();
    const started = r.capture.startListeningFromRelay();
    await r.settle();
    const socket = r.sockets[0]!;
    socket.open();
    await started;
    const result = (transcript: string) =>
      socket.message({ type: "Results", is_final: true, channel: { alternatives: [{ transcript }] } });
    r.capture.feedRelayAudio(new Blob(["heard"]));
    result("Spoken.");
    r.capture.setMuted(true);
    r.capture.feedRelayAudio(new Blob(["private"]));
    result("Private words.");
    r.capture.setMuted(false);
    // The rest of a recording that lost a slice is no readable stream: it waits for the next one.
    r.capture.feedRelayAudio(new Blob(["rest"]));
    const audio = await Promise.all(
      socket.sent.filter((entry): entry is Blob => entry instanceof Blob).map((blob) => blob.text()),
    );
    expect(audio).toEqual(["heard"]);
    expect(r.finals).toEqual(["Spoken.", "Spoken. Private words."]);
    expect(await (await r.capture.flushRecording()).blob!.text()).toBe("heard");
  });

  it.each([
    // The interim showing at the mark was said before it: once finalised it is cut off,
    // at whatever length and in however many finals the service finalises it.
    // [case, interim at the mark, finals after it, interim showing at the end, dictation]
    [
      "an interim finalised shorter",
      "Um so right",
      ["Right.", "Upper right one eight."],
      "Three two three.",
      "Upper right one eight. Three two three.",
    ],
    [
      "an interim finalised longer",
      "ok",
      ["Okay, we are ready.", "Upper right one eight."],
      null,
      "Upper right one eight.",
    ],
    ["no interim at the mark", null, ["Upper right one eight."], null, "Upper right one eight."],
    [
      "an interim finalised as two finals",
      "Open wide.",
      ["Open", "wide.", "Upper right one."],
      null,
      "Upper right one.",
    ],
    [
      "a final running on past the mark's interim",
      "Open wide.",
      ["Open wide. Upper right one,"],
      "three two three",
      "Upper right one, Three two three.",
    ],
  ])("a dictation cut at what showed at its edges: %s", async (_name, atMark, finals, atEnd, dictation) => {
    const r = rig();
    const socket = await r.listening();
    const result = (transcript: string, isFinal: boolean) =>
      socket.message({ type: "Results", is_final: isFinal, channel: { alternatives: [{ transcript }] } });
    result("Patient is comfortable.", true);
    if (atMark) result(atMark, false);
    const mark = r.capture.markTranscript();
    for (const text of finals) result(text, true);
    if (atEnd) result(atEnd, false);
    const heard = r.capture.dictationSince(mark);
    // The final of the words showing at the end comes just after, and runs on past them.
    if (atEnd) result("Three two three. Rinse please.", true);
    expect(await heard).toEqual({ text: dictation, whole: true });
  });

  // A result's times: its words 0.1 s apart from `at` seconds into the socket's audio, and
  // `more` words after them at `moreAt`.
  const timed = (text: string, at: number, more: string[] = [], moreAt = 0) => {
    const words = [
      ...text.split(" ").map((word, i) => ({ word, punctuated_word: word, start: at + i * 0.1 })),
      ...more.map((word, i) => ({ word, punctuated_word: word, start: moreAt + i * 0.1 })),
    ];
    return { start: at, duration: words.at(-1)!.start + 0.1 - at, words };
  };
  it.each([
    // The service finalises what was said before the end after the end, whatever showed then.
    // [case, source, interim showing at the end, the final after the end: text and where its
    //  words lie in the audio (null: no times), dictation]
    [
      "nothing showing, a final timed before the end",
      "local",
      null,
      ["Upper right two, three three two. Next", 20.0],
      "Upper right one, three two three. Upper right two, three three two.",
    ],
    [
      "the phone, nothing showing, a final timed before the end",
      "phone",
      null,
      ["Upper right two, three three two. Next", 20.0],
      "Upper right one, three two three. Upper right two, three three two.",
    ],
    [
      "words showing, a final without times running on",
      "local",
      "upper right two three",
      ["Upper right two, three three two. Rinse please.", null],
      "Upper right one, three two three. Upper right two, three three two.",
    ],
    [
      "words showing, a final without times or a sentence's end",
      "phone",
      "upper right two",
      ["Upper right two, three three two", null],
      "Upper right one, three two three. Upper right two, three three two",
    ],
    [
      "nothing showing, a final without times",
      "local",
      null,
      ["Upper right two, three three two.", null],
      "Upper right one, three two three.",
    ],
  ] as const)("the end's final: %s", async (_name, source, atEnd, [text, at], dictation) => {
    const r = rig();
    let socket: FakeSocket;
    if (source === "local") {
      socket = await r.listening();
    } else {
      const started = r.capture.startListeningFromRelay();
      await r.settle();
      socket = r.sockets[0]!;
      r.capture.feedRelayAudio(new Blob(["head"]));
      socket.open();
      await started;
    }
    const untimed = at === null;
    const send = (transcript: string, isFinal: boolean, times?: ReturnType<typeof timed>) =>
      socket.message({
        type: "Results",
        is_final: isFinal,
        ...(times && { start: times.start, duration: times.duration }),
        channel: { alternatives: [{ transcript, words: times?.words }] },
      });
    const mark = r.capture.markTranscript();
    send(
      "Upper right one, three two three.",
      true,
      untimed ? undefined : timed("Upper right one, three two three.", 19.0),
    );
    if (atEnd) send(atEnd, false);
    // The end comes 21 s into the audio (the phone's first slice was recorded 0.25 s before it came).
    r.advance(source === "local" ? 21_000 : 20_750);
    const heard = r.capture.dictationSince(mark);
    await r.settle();
    // "Next" is said after the end.
    const said = text.replace(/ Next$/, "");
    send(text, true, untimed ? undefined : timed(said, at!, said === text ? [] : ["Next"], 21.5));
    expect(await heard).toEqual({ text: dictation, whole: true });
  });

  it("a dictation with a drop in it is not whole; its microphone recording goes on across the drop", async () => {
    const r = rig();
    const socket = await r.listening();
    const mark = r.capture.markTranscript();
    r.capture.startPerioRecording();
    r.recorders[1]!.emit("p1");
    socket.drop(1006);
    await r.settle();
    expect(r.capture.state.status).toBe("error");
    expect(r.tracks[0]!.stopped).toBe(false);
    r.recorders[1]!.emit("p2");
    const resumed = r.capture.resume();
    await r.settle();
    r.sockets.at(-1)!.open();
    await resumed;
    expect(r.recorders[2]!.state).toBe("recording");
    r.recorders[1]!.emit("p3");
    const [heard, perio] = await Promise.all([r.capture.dictationSince(mark), r.capture.stopPerioRecording()]);
    expect(heard.whole).toBe(false);
    expect(perio.whole).toBe(true);
    expect(await perio.blob!.text()).toBe("p1p2p3taillast");
  });

  it.each([
    ["without a recorder and chunks", false, null, ""],
    ["after a perio dictation", true, "p-ap-taillast", "audio/webm;codecs=opus"],
  ])("stopping the perio recording %s", async (_name, record, content, type) => {
    const r = rig();
    await r.listening();
    if (record) {
      r.capture.startPerioRecording();
      r.recorders[1]!.emit("p-a");
      r.recorders[1]!.emit("p-");
    }
    const perio = await r.capture.stopPerioRecording();
    expect(perio.mimeType).toBe(type);
    expect(perio.blob ? await perio.blob.text() : null).toBe(content);
    expect(r.recorders[0]!.state).toBe("recording");
  });
});

describe("pre-recorded transcription", () => {
  async function load() {
    vi.resetModules();
    localStorage.setItem("kelm_access_token", "tok");
    window.__KELM_SETTINGS__ = { speechOrigin: "https://speech.test" };
    installHost((cmd) => (cmd === "get_deepgram_key" ? KEY : cmd === "get_machine_fingerprint" ? "fp" : undefined));
    return import("@/speech/prerecorded");
  }
  afterEach(() => {
    delete window.__KELM_SETTINGS__;
  });

  function service(transcriptStatus: number, speech: Response | (() => Response)) {
    return installFetch((request) => {
      if (request.path.endsWith("/audio-upload-url")) {
        return json(200, { url: "https://store.test/put", contentType: "audio/webm", s3Key: "k/1.webm" });
      }
      if (request.url === "https://store.test/put") return new Response(null, { status: 200 });
      if (request.path.endsWith("/audio-download-url")) return json(200, { url: "https://store.test/get" });
      if (request.url.startsWith("https://speech.test/")) return typeof speech === "function" ? speech() : speech;
      if (request.path.includes("/transcripts/"))
        return json(transcriptStatus, transcriptStatus < 300 ? { ok: true } : { error: "down" });
      if (request.path.endsWith("/cost-events")) return json(200, { ok: true });
      return json(404, { error: "unexpected" });
    });
  }

  const answer = () =>
    json(200, {
      results: { channels: [{ alternatives: [{ transcript: "one two three" }] }] },
      metadata: { duration: 12.3456 },
    });

  it("asks with the key and the download address, stores the transcript and posts its cost", async () => {
    const { transcribePrerecordedAudio } = await load();
    const requests = service(200, answer);
    const text = await transcribePrerecordedAudio("a1", new Blob(["x"]), "audio/webm", "perio", "perio", "live");
    expect(text).toBe("one two three");
    const speech = requests.find((request) => request.url.startsWith("https://speech.test/"))!;
    expect(speech.url).toBe("https://speech.test/v1/listen?model=nova-3-medical&smart_format=true");
    expect(speech.headers.authorization).toBe(`Token ${KEY}`);
    expect(speech.body).toEqual({ url: "https://store.test/get" });
    const cost = requests.find((request) => request.path.endsWith("/cost-events"))!;
    expect(cost.body).toEqual([
      expect.objectContaining({ appointmentId: "a1", audioMs: 12346, metadata: { source: "desktop-prerecorded" } }),
    ]);
    expect(requests.filter((request) => request.headers.authorization?.includes(KEY))).toHaveLength(1);
  });

  it("keeps the transcript it got when storing it fails, and still posts the cost", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { transcribePrerecordedAudio } = await load();
    const requests = service(500, answer);
    const text = await transcribePrerecordedAudio("a1", new Blob(["x"]), "audio/webm", "perio", "perio", "live");
    expect(text).toBe("one two three");
    expect(requests.filter((request) => request.path.endsWith("/cost-events"))).toHaveLength(1);
  });

  it.each([
    ["a refused key", () => json(401, { err_msg: "Invalid credentials" })],
    ["a service failure", () => json(500, { err_msg: "boom" })],
    [
      "an empty transcript",
      () => json(200, { results: { channels: [{ alternatives: [{ transcript: "" }] }] }, metadata: { duration: 3 } }),
    ],
  ])("gives the fallback and posts no cost on %s", async (_name, speech) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { transcribePrerecordedAudio } = await load();
    const requests = service(200, speech);
    const text = await transcribePrerecordedAudio("a1", new Blob(["x"]), "", undefined, "perio", "live words");
    expect(text).toBe("live words");
    expect(requests.filter((request) => request.path.endsWith("/cost-events"))).toHaveLength(0);
  });
});
