// The speech service on loopback. Streaming: a WebSocket on /v1/listen that takes only the
// exact query, the "token" subprotocol and the one key it was given, wants WebM audio, and
// answers scripted results as audio arrives. Pre-recorded: POST /v1/listen that takes
// "Token {key}", fetches the audio from the address in the body itself, and answers the
// scripted transcript and duration (or a scripted fault). POST /control/end-stream ends the
// newest streaming session as the service ends one on its own (1011), for tests that drive a
// program from outside; GET /control/sessions says, for each streaming session, how much audio
// it was sent and what it answered, so that such a test can follow what was heard.

import { audioClock } from "./audio-clock.mjs";
import { lazyWebSocketServer, sendJson, startServer } from "./http-kit.mjs";

export const STREAM_QUERY =
  "model=nova-3-medical&language=en-NZ&interim_results=true&smart_format=true&endpointing=300&vad_events=true&filler_words=false";
export const PRERECORDED_QUERY = "model=nova-3-medical&smart_format=true";

// A recorder's stream is decodable only from its container's header: WebM's EBML identifier,
// Ogg's capture pattern, or MP4's first box (its type at byte 4).
const EBML_MAGIC = Buffer.from([0x1a, 0x45, 0xdf, 0xa3]);
const OGG_MAGIC = Buffer.from("OggS");
const MP4_BOX = Buffer.from("ftyp");
const HEAD_BYTES = 8;
/** @param {Buffer} head */
function decodableFrom(head) {
  return (
    head.subarray(0, 4).equals(EBML_MAGIC) ||
    head.subarray(0, 4).equals(OGG_MAGIC) ||
    head.subarray(4, 8).equals(MP4_BOX)
  );
}

/**
 * @param {{ key: string, port?: number }} options
 */
export async function startSpeech({ key, port = 0 }) {
  /** @type {{ transcript: string, isFinal: boolean }[]} */
  let script = [];
  let framesPerResult = 1;
  let secondsPerResult = 0; // set: results are paced by the audio's own time instead
  // `status` other than 200: the service fails after fetching the audio.
  let prerecorded = { transcript: "", duration: 0, status: 200 };
  let openDelayMs = 0; // a cloud service answers the upgrade late
  const refused = []; // upgrades refused, with the reason
  const prerecordedCalls = []; // { authorization, url, fetchedBytes, fetchedWebm, audio, status }
  /** @type {Set<Session>} */
  const sessions = new Set();
  const waiters = [];

  /**
   * @typedef {object} Session
   * @property {import("ws").WebSocket} ws
   * @property {number} frames
   * @property {number} bytes
   * @property {Buffer} head     the stream's first bytes, up to the length of the EBML magic
   * @property {boolean} webm
   * @property {boolean} decodable
   * @property {number} keepAlives
   * @property {string[]} texts  text frames other than keep-alives
   * @property {number} sent     results sent so far
   * @property {ReturnType<typeof audioClock>} clock  how much audio the stream holds
   * @property {number} openedAt
   * @property {{ transcript: string, isFinal: boolean, audioSeconds: number, frames: number, bytes: number, ms: number }[]} answered
   * @property {number | null} closeCode
   */

  const base = await startServer(
    "speech",
    async (record, req, res) => {
      const query = (req.url ?? "").split("?")[1] ?? "";
      if (record.method === "POST" && record.path === "/control/end-stream") {
        const session = open().at(-1);
        if (!session) return sendJson(res, 409, { error: "no open streaming session" });
        session.ws.close(1011);
        return sendJson(res, 200, { ended: true });
      }
      if (record.method === "GET" && record.path === "/control/sessions") {
        return sendJson(res, 200, { sessions: [...sessions].map(report) });
      }
      if (record.method !== "POST" || record.path !== "/v1/listen" || query !== PRERECORDED_QUERY) {
        return sendJson(res, 404, { err_code: "NOT_FOUND", err_msg: "Not found" });
      }
      const call = {
        authorization: record.headers.authorization ?? "",
        url: null,
        fetchedBytes: 0,
        fetchedWebm: false,
        /** @type {Buffer | null} */
        audio: null,
        status: 0,
      };
      prerecordedCalls.push(call);
      if (call.authorization !== `Token ${key}`) {
        call.status = 401;
        return sendJson(res, 401, { err_code: "INVALID_AUTH", err_msg: "Invalid credentials." });
      }
      const url = record.json && typeof record.json === "object" ? record.json.url : undefined;
      call.url = url ?? null;
      if (typeof url !== "string") {
        call.status = 400;
        return sendJson(res, 400, { err_code: "Bad Request", err_msg: "url is required" });
      }
      const audio = await fetch(url).catch(() => null);
      if (!audio || !audio.ok) {
        call.status = 400;
        return sendJson(res, 400, { err_code: "REMOTE_CONTENT_ERROR", err_msg: "Could not fetch the audio" });
      }
      const bytes = Buffer.from(await audio.arrayBuffer());
      call.fetchedBytes = bytes.length;
      call.fetchedWebm = bytes.subarray(0, 4).equals(EBML_MAGIC);
      call.audio = bytes;
      call.status = prerecorded.status;
      if (call.status !== 200)
        return sendJson(res, call.status, { err_code: "UNAVAILABLE", err_msg: "Scripted failure" });
      sendJson(res, 200, {
        metadata: { duration: prerecorded.duration, channels: 1 },
        results: { channels: [{ alternatives: [{ transcript: prerecorded.transcript, confidence: 0.99 }] }] },
      });
    },
    { port },
  );

  const wss = lazyWebSocketServer({
    handleProtocols: (protocols) => (protocols.has("token") ? "token" : false),
  });

  base.server.on("upgrade", (req, socket, head) => {
    const [path, query = ""] = (req.url ?? "").split("?");
    const offered = String(req.headers["sec-websocket-protocol"] ?? "")
      .split(",")
      .map((entry) => entry.trim())
      .filter(Boolean);
    let reason = null;
    if (path !== "/v1/listen") reason = `path ${path}`;
    else if (query !== STREAM_QUERY) reason = `query ${query}`;
    else if (offered.length !== 2 || offered[0] !== "token") reason = `subprotocols ${offered.length}`;
    else if (offered[1] !== key) reason = "key";
    if (reason) {
      refused.push(reason);
      socket.write("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n");
      socket.destroy();
      return;
    }
    setTimeout(() => accept(req, socket, head), openDelayMs);
  });

  function accept(req, socket, head) {
    wss.upgrade(req, socket, head, (ws) => {
      /** @type {Session} */
      const session = {
        ws,
        frames: 0,
        bytes: 0,
        head: Buffer.alloc(0),
        webm: false,
        decodable: false,
        keepAlives: 0,
        texts: [],
        sent: 0,
        closeCode: null,
        clock: audioClock(),
        openedAt: Date.now(),
        answered: [],
      };
      sessions.add(session);
      ws.on("message", (data, isBinary) => {
        if (!isBinary) {
          const text = data.toString();
          if (text === '{"type":"KeepAlive"}') session.keepAlives += 1;
          else session.texts.push(text);
          return;
        }
        const bytes = Buffer.isBuffer(data) ? data : Buffer.from(/** @type {ArrayBuffer} */ (data));
        // The audio is one byte stream: the recorder may split even its header across frames.
        if (session.head.length < HEAD_BYTES) {
          session.head = Buffer.concat([session.head, bytes]).subarray(0, HEAD_BYTES);
          session.webm = session.head.subarray(0, 4).equals(EBML_MAGIC);
          session.decodable = decodableFrom(session.head);
        }
        session.frames += 1;
        session.bytes += bytes.length;
        // A stream that does not begin with its header cannot be decoded: nothing is heard.
        if (!session.decodable) return;
        session.clock.feed(bytes);
        // Results are paced by the audio: one per `secondsPerResult` of it when set, else one
        // per `framesPerResult` frames.
        const due = () =>
          secondsPerResult > 0
            ? session.clock.seconds >= (session.sent + 1) * secondsPerResult
            : session.frames >= (session.sent + 1) * framesPerResult;
        while (session.sent < script.length && due()) {
          sendResult(session, script[session.sent]);
          session.sent += 1;
        }
      });
      ws.on("close", (code) => {
        session.closeCode = code;
      });
      for (const waiter of waiters.splice(0)) waiter();
    });
  }

  // `words` (each {word, start, end} in seconds of the session's audio) with `start` and
  // `duration` time the result as the service does; without them it carries no times.
  function sendResult(session, { transcript, isFinal, words = [], start, duration }) {
    session.answered.push({
      transcript,
      isFinal,
      audioSeconds: session.clock.seconds,
      frames: session.frames,
      bytes: session.bytes,
      ms: Date.now() - session.openedAt,
    });
    session.ws.send(
      JSON.stringify({
        type: "Results",
        is_final: isFinal,
        speech_final: isFinal,
        ...(start === undefined ? {} : { start, duration }),
        channel: {
          alternatives: [
            { transcript, confidence: 0.98, words: words.map((w) => ({ ...w, punctuated_word: w.word })) },
          ],
        },
      }),
    );
  }

  /** @param {Session} session */
  const report = (session) => ({
    open: session.ws.readyState === 1,
    closeCode: session.closeCode,
    frames: session.frames,
    bytes: session.bytes,
    decodable: session.decodable,
    audioSeconds: session.clock.seconds,
    ms: Date.now() - session.openedAt,
    answered: session.answered,
  });

  const open = () => [...sessions].filter((session) => session.ws.readyState === 1);

  return {
    ...base,
    key,
    refused,
    prerecordedCalls,
    sessions,
    /**
     * The results the audio releases in turn: each after `perResult` more frames, or with
     * `{ seconds }`, after that many more seconds of the audio's own time.
     * @param {number | { seconds: number }} perResult
     */
    script(results, perResult = 1) {
      script = results;
      framesPerResult = typeof perResult === "number" ? perResult : 1;
      secondsPerResult = typeof perResult === "number" ? 0 : perResult.seconds;
    },
    /** How long the streaming socket takes to open. */
    setOpenDelay(ms) {
      openDelayMs = ms;
    },
    setPrerecorded(answer) {
      prerecorded = { ...prerecorded, ...answer };
    },
    /**
     * The newest open streaming session (waits for one).
     * @returns {Promise<Session>}
     */
    async current(timeoutMs = 30_000) {
      const deadline = Date.now() + timeoutMs;
      while (open().length === 0) {
        if (Date.now() > deadline) throw new Error("speech stand-in: no open session");
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 25);
        });
      }
      return /** @type {Session} */ (open().at(-1));
    },
    /** Sends one result on the newest open session at once, outside the script. */
    async send(transcript, isFinal = true, timing = {}) {
      sendResult(await this.current(), { transcript, isFinal, ...timing });
    },
    async sendError(message) {
      (await this.current()).ws.send(JSON.stringify({ type: "Error", message }));
    },
    /** Closes the newest session: 1006 cuts it without a closing handshake. */
    async closeWith(code) {
      const session = await this.current();
      if (code === 1006) session.ws.terminate();
      else session.ws.close(code);
    },
    async close() {
      wss.close();
      await base.close();
    },
  };
}
