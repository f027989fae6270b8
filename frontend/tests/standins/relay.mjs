// The relay service on loopback: sessions, and one WebSocket room per session where the
// desktop and the phone meet. Tests push messages to the desktop, read what it sent,
// and drop sockets to play a broken connection.

import { randomUUID } from "node:crypto";
import { lazyWebSocketServer, router, sendJson, startServer } from "./http-kit.mjs";

export async function startRelay(options = {}) {
  /** @type {Map<string, {desktop: Set<import("ws").WebSocket>, phone: Set<import("ws").WebSocket>, received: unknown[]}>} */
  const sessions = new Map();
  const waiters = [];
  let refuseSockets = false;
  const upgrades = []; // every socket asked for: { session, role }

  const base = await startServer(
    "relay",
    router([
      [
        "POST",
        "/api/sessions",
        (_record, res) => {
          const sessionId = randomUUID();
          sessions.set(sessionId, { desktop: new Set(), phone: new Set(), received: [] });
          sendJson(res, 200, { sessionId, url: `${base.url}/phone/${sessionId}` });
        },
      ],
    ]),
    options,
  );

  const wss = lazyWebSocketServer();
  base.server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://relay");
    const session = sessions.get(url.searchParams.get("session") ?? "");
    const role = url.searchParams.get("role");
    upgrades.push({ session: url.searchParams.get("session"), role });
    if (url.pathname !== "/ws" || !session || (role !== "desktop" && role !== "phone") || refuseSockets) {
      socket.write("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
      socket.destroy();
      return;
    }
    wss.upgrade(req, socket, head, (ws) => {
      session[role].add(ws);
      const peers = role === "desktop" ? session.phone : session.desktop;
      ws.on("message", (data, isBinary) => {
        if (role === "desktop" && !isBinary) {
          try {
            session.received.push(JSON.parse(data.toString()));
          } catch {
            session.received.push(data.toString());
          }
        }
        for (const peer of peers) peer.send(data, { binary: isBinary });
      });
      ws.on("close", () => {
        session[role].delete(ws);
        if (role === "phone" && session.phone.size === 0) announce(session, { type: "phone:disconnected" });
      });
      // The relay itself tells the desktop about the phone.
      if (role === "phone") announce(session, { type: "phone:connected" });
      for (const waiter of waiters.splice(0)) waiter();
    });
  });

  const announce = (session, message) => {
    for (const ws of session.desktop) ws.send(JSON.stringify(message));
  };

  const sessionOf = (sessionId) => {
    const session = sessions.get(sessionId);
    if (!session) throw new Error(`relay stand-in: no session ${sessionId}`);
    return session;
  };

  return {
    ...base,
    sessions,
    upgrades,
    /** Sends one JSON message to every open socket of a role in the session; the count reached. */
    send(sessionId, message, role = "desktop") {
      return this.deliver(sessionId, message, role).reached;
    },
    /**
     * As send, with a promise that settles once every socket it reached has closed. A socket
     * whose closing has begun is not reached: what is sent on it never arrives.
     */
    deliver(sessionId, message, role = "desktop") {
      const targets = [...sessionOf(sessionId)[role]].filter((ws) => ws.readyState === ws.OPEN);
      for (const ws of targets) ws.send(typeof message === "string" ? message : JSON.stringify(message));
      const closed = (ws) =>
        new Promise((resolve) => (ws.readyState === ws.CLOSED ? resolve() : ws.once("close", () => resolve())));
      return { reached: targets.length, gone: Promise.all(targets.map(closed)).then(() => undefined) };
    },
    socketCount(sessionId, role = "desktop") {
      return sessions.get(sessionId)?.[role].size ?? 0;
    },
    /** Resolves once the session has a socket of that role (or rejects after timeoutMs). */
    async waitForSocket(sessionId, role = "desktop", timeoutMs = 5000) {
      const deadline = Date.now() + timeoutMs;
      while (this.socketCount(sessionId, role) === 0) {
        if (Date.now() > deadline) throw new Error(`relay stand-in: no ${role} socket for ${sessionId}`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 50);
        });
      }
    },
    /** What the desktop sent in the session, as parsed JSON. */
    received(sessionId) {
      return sessionOf(sessionId).received;
    },
    /** Cuts every socket (of a session, or all) without a closing handshake. */
    dropSockets(sessionId) {
      const list = sessionId ? [sessionOf(sessionId)] : [...sessions.values()];
      for (const session of list) for (const ws of [...session.desktop, ...session.phone]) ws.terminate();
    },
    /** The session runs out: the relay says so to the desktop and ends every socket. */
    expire(sessionId) {
      const session = sessionOf(sessionId);
      announce(session, { type: "session:expired" });
      for (const ws of [...session.desktop, ...session.phone]) ws.close(1000);
      sessions.delete(sessionId);
    },
    /** The phone's connection is being re-established on the relay's side. */
    peerReconnecting(sessionId) {
      announce(sessionOf(sessionId), { type: "session:peer_reconnecting" });
    },
    /** Cuts the desktop's sockets of a session only. */
    dropDesktop(sessionId) {
      for (const ws of sessionOf(sessionId).desktop) ws.terminate();
    },
    /** The newest session's id. */
    latestSession() {
      return [...sessions.keys()].at(-1) ?? null;
    },
    setRefuseSockets(value) {
      refuseSockets = value;
    },
    async close() {
      wss.close();
      await base.close();
    },
  };
}
