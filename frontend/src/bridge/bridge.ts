// The page's side of the host bridge; the protocol is described in frontend/README.md.
//
// Rules this module keeps:
// - every message to the host is one JSON text; an argument the caller left undefined
//   goes out as null, never dropped, since native commands read absent optionals as null;
// - each invoke gets exactly one settlement: the host's answer, or a rejection when no
//   host exists, the message is longer than the host reads or it cannot be posted; there is
//   no time-out and no retry;
// - an event is handed to the page's listeners of that name in registration order; a
//   listener whose registration has not been answered yet does not see it;
// - a throwing listener is logged and does not keep the others from running.

export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BridgeError";
  }
}

export const NOT_IN_SHELL = "Not running inside the desktop shell";

/** The host's default request limit, in UTF-8 bytes of the message text. */
export const MAX_REQUEST_BYTES = 16 * 1024 * 1024;

/** The host's own refusal text, so a call gets the same answer whichever side refuses it. */
export function oversizedText(bytes: number): string {
  return `request refused: ${bytes} bytes is more than the limit of ${MAX_REQUEST_BYTES} bytes (KELM_MAX_REQUEST_BYTES)`;
}

function utf8Length(text: string): number {
  // Counted without encoding: a message near the limit would be copied once more.
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) bytes += 1;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      bytes += 2;
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    } else bytes += 2;
  }
  return bytes;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

type Post = (text: string) => void;

interface MessagePort {
  postMessage(message: string): void;
}

interface WebView2Port extends MessagePort {
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    /** A host that injects itself (a test host, or any shell that prefers this form). */
    __KELM_HOST__?: MessagePort;
    /** Installed by this module: hosts deliver answers and events here. */
    __KELM_BRIDGE__?: { receive(message: unknown): void };
    webkit?: { messageHandlers?: Record<string, MessagePort | undefined> };
    chrome?: { webview?: WebView2Port };
  }
}

function findHost(): Post | null {
  if (typeof window === "undefined") return null;
  const injected = window.__KELM_HOST__;
  if (injected && typeof injected.postMessage === "function") {
    return (text) => injected.postMessage(text);
  }
  const webkit = window.webkit?.messageHandlers?.kelm;
  if (webkit && typeof webkit.postMessage === "function") {
    return (text) => webkit.postMessage(text);
  }
  const webview = window.chrome?.webview;
  if (webview && typeof webview.postMessage === "function") {
    return (text) => webview.postMessage(text);
  }
  return null;
}

/** True when a desktop shell (or a stand-in for it) carries the page. */
export function isInDesktopShell(): boolean {
  return findHost() !== null;
}

let toldDrawn = false;

/**
 * Tells the host, once per document, that the window's first screen is in it: the host's start
 * watchdog counts a page as started only then, not when its first script ran.
 */
export function tellHostDrawn(): void {
  if (toldDrawn) return;
  toldDrawn = true;
  try {
    findHost()?.(JSON.stringify({ kind: "drawn" }));
  } catch (failure) {
    console.error("could not tell the host the window is drawn:", failure);
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object") return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function withNulls(value: unknown): unknown {
  if (value === undefined) return null;
  if (Array.isArray(value)) return value.map(withNulls);
  if (isPlainObject(value)) {
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) out[key] = withNulls(member);
    return out;
  }
  return value;
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: BridgeError): void;
}

const pending = new Map<number, Pending>();
const listeners = new Map<number, { event: string; handler: EventHandler<never> }>();
let nextId = 1;

/** Calls a native command or a shell operation ("plugin:event|listen") by name. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const post = findHost();
  if (!post) return Promise.reject(new BridgeError(NOT_IN_SHELL));
  const id = nextId++;
  let text: string;
  try {
    text = JSON.stringify({ kind: "invoke", id, cmd, args: withNulls(args) });
  } catch (failure) {
    return Promise.reject(new BridgeError(failure instanceof Error ? failure.message : String(failure)));
  }
  // The host drops a message over its limit unread, so its call could never be answered.
  if (text.length * 3 > MAX_REQUEST_BYTES) {
    const bytes = utf8Length(text);
    if (bytes > MAX_REQUEST_BYTES) return Promise.reject(new BridgeError(oversizedText(bytes)));
  }
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      post(text);
    } catch (failure) {
      pending.delete(id);
      reject(new BridgeError(failure instanceof Error ? failure.message : String(failure)));
    }
  });
}

function answer(message: Record<string, unknown>): void {
  const id = message.id;
  if (typeof id !== "number") return;
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (message.ok === true) {
    call.resolve(message.value === undefined ? null : message.value);
  } else {
    const error = message.error;
    call.reject(new BridgeError(typeof error === "string" ? error : JSON.stringify(error ?? null)));
  }
}

function deliver(message: Record<string, unknown>): void {
  const name = message.event;
  if (typeof name !== "string") return;
  const payload = message.payload === undefined ? null : message.payload;
  for (const [id, entry] of [...listeners]) {
    if (entry.event !== name || !listeners.has(id)) continue;
    try {
      (entry.handler as EventHandler)({ event: name, id, payload });
    } catch (failure) {
      console.error(`listener of ${name} failed:`, failure);
    }
  }
}

/** The host's entry point: an answer or an event, as an object or its JSON text. */
export function receive(message: unknown): void {
  let parsed = message;
  if (typeof message === "string") {
    try {
      parsed = JSON.parse(message);
    } catch {
      console.error("bridge: unreadable message from host");
      return;
    }
  }
  if (!isPlainObject(parsed)) return;
  if (parsed.kind === "answer") answer(parsed);
  else if (parsed.kind === "event") deliver(parsed);
}

/** Registers a listener with the host; resolves with the operation that removes it. */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" } });
  listeners.set(id, { event, handler: handler as EventHandler<never> });
  return () => {
    void unlisten(event, id);
  };
}

export async function unlisten(event: string, id: number): Promise<void> {
  if (!listeners.delete(id)) return;
  try {
    await invoke("plugin:event|unlisten", { event, eventId: id });
  } catch {
    // The local listener is gone already; a host that missed this only sends one event too many.
  }
}

/** Sends an event to every listener of every window, this page included. */
export function emit(event: string, payload: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload }).then(() => undefined);
}

if (typeof window !== "undefined") {
  window.__KELM_BRIDGE__ = { receive };
  const webview = window.chrome?.webview;
  if (webview && typeof webview.addEventListener === "function") {
    webview.addEventListener("message", (event) => receive(event.data));
  }
}
