// Small HTTP toolkit for the loopback stand-ins: a server with CORS, a request log and
// scripted faults (an answer of your choice, a slow answer, a dropped connection).

import http from "node:http";

/**
 * @typedef {object} Fault
 * @property {string} [method]
 * @property {string | RegExp} [path]   exact path, or a pattern tested against it
 * @property {number} [status]          answer with this status instead of the real one
 * @property {unknown} [body]           the answer's body (JSON unless a string)
 * @property {Record<string, string>} [headers]
 * @property {number} [delayMs]         wait this long first
 * @property {Promise<unknown>} [until]  wait until this settles first (a test holds the answer)
 * @property {boolean} [drop]           close the connection without an answer
 * @property {number} [times]           how many requests it applies to (default 1; Infinity for all)
 */

export class Faults {
  /** @type {Required<Pick<Fault, "times">> & Fault[]} */
  #list = [];

  /** @param {Fault} fault */
  add(fault) {
    this.#list.push({ times: 1, ...fault });
    return this;
  }

  clear() {
    this.#list = [];
  }

  /** The first fault for this request, used up by one; null when none applies. */
  take(method, path) {
    const index = this.#list.findIndex(
      (fault) =>
        (!fault.method || fault.method === method) &&
        (!fault.path || (fault.path instanceof RegExp ? fault.path.test(path) : fault.path === path)),
    );
    if (index < 0) return null;
    const fault = this.#list[index];
    fault.times -= 1;
    if (fault.times <= 0) this.#list.splice(index, 1);
    return fault;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function sendJson(res, status, body, headers = {}) {
  if (status === 204 || body === undefined) {
    res.writeHead(status, headers);
    res.end();
    return;
  }
  res.writeHead(status, { "Content-Type": "application/json", ...headers });
  res.end(JSON.stringify(body));
}

export function sendText(res, status, text, contentType = "text/plain", headers = {}) {
  res.writeHead(status, { "Content-Type": contentType, ...headers });
  res.end(text);
}

/**
 * Reads a request's body whole, however long it takes; null when the request is cut before its
 * end (the sender gone mid-body). With a rate (bytes per second) the reading is paced to it: each
 * chunk is taken from a budget that refills at that rate, and while the budget is spent the
 * stream is paused, so that TCP back-pressure slows the sender as a slow line would. With a stop
 * ({afterBytes, ms}) the stream is paused for `ms` once `afterBytes` were read, as a line that
 * stops, and then goes on at its rate. `received` is the reading's account, kept up to date as it
 * goes.
 */
function readBody(req, bytesPerSecond, stop, received) {
  return new Promise((resolve) => {
    const chunks = [];
    const started = Date.now();
    // The time by which the bytes taken so far may have been read at the rate.
    let due = started;
    let resumeTimer;
    req.on("data", (chunk) => {
      chunks.push(chunk);
      received.bytes += chunk.length;
      const now = Date.now();
      let ahead = 0;
      if (bytesPerSecond) {
        due = Math.max(due, now) + (chunk.length / bytesPerSecond) * 1000;
        ahead = Math.max(0, due - now);
        received.pausedMs += ahead;
      }
      if (stop && received.stoppedAt === null && received.bytes >= stop.afterBytes) {
        received.stoppedAt = received.bytes;
        received.stoppedMs = stop.ms;
        ahead += stop.ms;
        // The stop earns no credit: after it the line goes on at its rate.
        due = now + ahead;
      }
      if (ahead <= 0) return;
      req.pause();
      resumeTimer = setTimeout(() => req.resume(), ahead);
    });
    req.on("end", () => {
      clearTimeout(resumeTimer);
      received.state = "read";
      received.readMs = Date.now() - started;
      resolve(Buffer.concat(chunks));
    });
    // A request cut mid-body closes without its end (its "aborted" error is this handler's too).
    req.on("error", () => undefined);
    req.on("close", () => {
      if (received.state !== "reading") return;
      clearTimeout(resumeTimer);
      received.state = "cut";
      received.readMs = Date.now() - started;
      resolve(null);
    });
  });
}

function corsHeaders(req) {
  return {
    "Access-Control-Allow-Origin": req.headers.origin ?? "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers":
      req.headers["access-control-request-headers"] ?? "authorization, content-type, x-amz-server-side-encryption",
    "Access-Control-Expose-Headers": "x-amz-request-id",
    "Access-Control-Max-Age": "600",
    Vary: "Origin",
  };
}

/**
 * Starts a server on 127.0.0.1 (an ephemeral port unless one is given). `handle` gets
 * (request record, req, res) for every request that no fault answered; the record's `arrivedAt`
 * is when its headers came. With `bitsPerSecond` every request body is read at that rate at
 * most, with `stop` ({afterBytes, ms}) every one stops being read for a while (see readBody).
 */
export async function startServer(name, handle, { port = 0, bitsPerSecond = null, stop = null } = {}) {
  const faults = new Faults();
  /** @type {{method: string, path: string, bytes: number, pausedMs: number, stoppedAt: number | null, stoppedMs: number, readMs: number | null, state: "reading" | "read" | "cut"}[]} */
  const bodies = [];
  /** @type {{method: string, path: string, query: URLSearchParams, headers: http.IncomingHttpHeaders, raw: Buffer, json: unknown, arrivedAt: number, at: number}[]} */
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const arrivedAt = Date.now();
    const cors = corsHeaders(req);
    for (const [key, value] of Object.entries(cors)) res.setHeader(key, value);
    if (req.method === "OPTIONS") {
      res.writeHead(204);
      res.end();
      return;
    }
    const url = new URL(req.url ?? "/", "http://stand-in");
    const received = {
      method: req.method ?? "GET",
      path: url.pathname,
      bytes: 0,
      pausedMs: 0,
      stoppedAt: null,
      stoppedMs: 0,
      readMs: null,
      state: "reading",
    };
    bodies.push(received);
    const raw = await readBody(req, bitsPerSecond ? bitsPerSecond / 8 : null, stop, received);
    // Cut before its end: nothing to answer, nothing is kept.
    if (raw === null) return;
    let json;
    try {
      json = raw.length ? JSON.parse(raw.toString("utf8")) : undefined;
    } catch {
      json = undefined;
    }
    const record = {
      method: req.method ?? "GET",
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      raw,
      json,
      arrivedAt,
      at: Date.now(),
    };
    requests.push(record);
    const fault = faults.take(record.method, record.path);
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.until) await fault.until.catch(() => undefined);
    if (fault?.drop) {
      req.socket.destroy();
      return;
    }
    if (fault?.status) {
      if (typeof fault.body === "string") sendText(res, fault.status, fault.body, "text/plain", fault.headers);
      else sendJson(res, fault.status, fault.body ?? {}, fault.headers);
      return;
    }
    try {
      await handle(record, req, res);
    } catch (failure) {
      console.error(`[${name}] handler failed:`, failure);
      if (!res.headersSent) sendJson(res, 500, { error: "Stand-in failure" });
    }
  });
  // A slow upload is read whole, however long it takes: without this, the server answers 408 to
  // a request still arriving after 300 s. Headers keep their bound: they come at once.
  server.requestTimeout = 0;
  // A port that is taken fails the start, so that the caller may ask for another.
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve();
    });
  });
  const address = /** @type {import("node:net").AddressInfo} */ (server.address());
  const url = `http://127.0.0.1:${address.port}`;
  return {
    name,
    url,
    server,
    faults,
    requests,
    /** Every request body's reading as it goes: bytes so far, time paused for the rate, where it stopped and for how long, and whether it was read whole or cut. */
    bodies,
    /** Requests of one method and path (exact, or a pattern). */
    requestsTo(method, path) {
      return requests.filter(
        (r) => r.method === method && (path instanceof RegExp ? path.test(r.path) : r.path === path),
      );
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/** Matches a request against routes of [method, pattern with :params, handler]. */
export function router(routes) {
  const compiled = routes.map(([method, pattern, handler]) => {
    const names = [];
    const regex = new RegExp(
      `^${pattern.replace(/:([a-zA-Z]+)/g, (_m, name) => {
        names.push(name);
        return "([^/]+)";
      })}$`,
    );
    return { method, regex, names, handler };
  });
  return async (record, req, res) => {
    for (const route of compiled) {
      if (route.method !== record.method) continue;
      const match = route.regex.exec(record.path);
      if (!match) continue;
      const params = Object.fromEntries(route.names.map((name, i) => [name, decodeURIComponent(match[i + 1])]));
      return route.handler({ ...record, params }, res, req);
    }
    sendJson(res, 404, { error: "Not found" });
  };
}

/**
 * A WebSocket server for the upgrades the caller hands it, made at the first one: the package
 * takes a loaded machine a good part of a second to load, which every start of the stand-ins
 * would otherwise wait for.
 * @param {import("ws").ServerOptions} [options]
 */
export function lazyWebSocketServer(options = {}) {
  /** @type {Promise<import("ws").WebSocketServer> | undefined} */
  let made;
  /** @type {import("ws").WebSocketServer | undefined} */
  let server;
  let closed = false;
  return {
    /**
     * @param {import("node:http").IncomingMessage} req
     * @param {import("node:stream").Duplex} socket
     * @param {Buffer} head
     * @param {(ws: import("ws").WebSocket) => void} accepted
     */
    upgrade(req, socket, head, accepted) {
      made ??= import("ws").then(
        ({ WebSocketServer }) => (server = new WebSocketServer({ ...options, noServer: true })),
      );
      void made.then((wss) => {
        // Closed while the package loaded: the socket goes with the server.
        if (closed) socket.destroy();
        else wss.handleUpgrade(req, socket, head, accepted);
      });
    },
    close() {
      closed = true;
      if (!server) return;
      for (const ws of server.clients) ws.terminate();
      server.close();
    },
  };
}
