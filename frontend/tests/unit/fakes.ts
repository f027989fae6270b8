// Test doubles: a scripted fetch (and XMLHttpRequest) that records every request, and a host for
// the bridge.
import { vi } from "vitest";

export interface RecordedRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  rawBody: string | undefined;
  body: unknown;
}

export type FetchHandler = (request: RecordedRequest) => Response | Promise<Response>;

export function json(status: number, body?: unknown): Response {
  if (status === 204 || body === undefined) return new Response(null, { status });
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

export function text(status: number, body: string): Response {
  return new Response(body, { status });
}

/** An answer that never comes, as from a store or proxy that took the request and went quiet. */
export function never(): Promise<Response> {
  return new Promise<Response>(() => undefined);
}

const stalled = new WeakSet<RecordedRequest>();

/**
 * The answer of a handler to an upload whose body stops moving after its first KiB, never
 * answered; to a fetch, as never(). Asked before the handler's first await.
 */
export function stall(request: RecordedRequest): Promise<Response> {
  stalled.add(request);
  return never();
}

/** A promise's outcome as it stands, read without waiting for it. */
export function track<T>(promise: Promise<T>): { state: "pending" | "resolved" | "rejected"; failure?: unknown } {
  const seen: { state: "pending" | "resolved" | "rejected"; failure?: unknown } = { state: "pending" };
  promise.then(
    () => (seen.state = "resolved"),
    (failure: unknown) => {
      seen.state = "rejected";
      seen.failure = failure;
    },
  );
  return seen;
}

function headerRecord(headers: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(headers).forEach((value, name) => {
    out[name] = value;
  });
  return out;
}

/**
 * One XMLHttpRequest as the page makes it; the test moves its body (`progress`, `sent`) and
 * answers it (`answer`, `drop`). Nothing is delivered once the page aborted it.
 */
export class FakeXhr extends EventTarget {
  readonly upload = new EventTarget();
  method = "";
  url = "";
  readonly headers = new Headers();
  body: Blob | null = null;
  status = 0;
  responseText = "";
  aborted = false;
  private done = false;

  constructor(private readonly onSend: (xhr: FakeXhr) => void) {
    super();
  }

  open(method: string, url: string): void {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string): void {
    this.headers.set(name, value);
  }
  send(body: Blob | null = null): void {
    this.body = body;
    this.onSend(this);
  }
  abort(): void {
    if (this.done) return;
    this.done = true;
    this.aborted = true;
    this.dispatchEvent(new ProgressEvent("abort"));
  }

  get total(): number {
    return this.body?.size ?? 0;
  }
  /** The engine reports `loaded` bytes of the body sent. */
  progress(loaded: number): void {
    if (this.done) return;
    this.upload.dispatchEvent(new ProgressEvent("progress", { loaded, total: this.total, lengthComputable: true }));
  }
  /** The body's last byte went out. */
  sent(): void {
    this.progress(this.total);
    if (!this.done) this.upload.dispatchEvent(new ProgressEvent("load", { loaded: this.total, total: this.total }));
  }
  answer(status: number, text = ""): void {
    if (this.done) return;
    this.done = true;
    this.status = status;
    this.responseText = text;
    this.dispatchEvent(new ProgressEvent("load"));
  }
  /** The connection failed. */
  drop(): void {
    if (this.done) return;
    this.done = true;
    this.dispatchEvent(new ProgressEvent("error"));
  }
}

/** Replaces the global XMLHttpRequest; returns the requests made, in order, each as it is sent. */
export function installXhr(onSend: (xhr: FakeXhr) => void = () => undefined): FakeXhr[] {
  const made: FakeXhr[] = [];
  vi.stubGlobal(
    "XMLHttpRequest",
    class extends FakeXhr {
      constructor() {
        super((xhr) => {
          made.push(xhr);
          onSend(xhr);
        });
      }
    },
  );
  return made;
}

/**
 * Replaces the global fetch, and XMLHttpRequest with one whose body goes out whole at once and
 * whose answer is the handler's; returns the list of requests either receives, in order.
 */
export function installFetch(handler: FetchHandler): RecordedRequest[] {
  const requests: RecordedRequest[] = [];
  installXhr((xhr) => {
    const request: RecordedRequest = {
      method: xhr.method,
      url: xhr.url,
      path: new URL(xhr.url).pathname + new URL(xhr.url).search,
      headers: headerRecord(xhr.headers),
      rawBody: undefined,
      body: xhr.body ?? undefined,
    };
    requests.push(request);
    queueMicrotask(() => {
      const answer = handler(request);
      if (stalled.has(request)) {
        xhr.progress(Math.min(1024, xhr.total));
        return;
      }
      xhr.sent();
      Promise.resolve(answer).then(
        async (answer) => xhr.answer(answer.status, await answer.text()),
        () => xhr.drop(),
      );
    });
  });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string | URL, init: RequestInit = {}) => {
      const url = String(input);
      const rawBody = typeof init.body === "string" ? init.body : undefined;
      let body: unknown = init.body ?? undefined;
      if (rawBody !== undefined) {
        try {
          body = JSON.parse(rawBody);
        } catch {
          body = rawBody;
        }
      }
      const request: RecordedRequest = {
        method: init.method ?? "GET",
        url,
        path: new URL(url).pathname + new URL(url).search,
        headers: headerRecord(init.headers),
        rawBody,
        body,
      };
      requests.push(request);
      return handler(request);
    }),
  );
  return requests;
}

export interface FakeHost {
  posted: Record<string, unknown>[];
  answer(id: number, value: unknown): void;
  fail(id: number, error: unknown): void;
  event(name: string, payload: unknown): void;
}

/**
 * Installs window.__KELM_HOST__; `respond` may answer invokes at once (a value, or an
 * Error whose message becomes the native failure text); undefined leaves them pending.
 */
export function installHost(respond?: (cmd: string, args: Record<string, unknown>) => unknown): FakeHost {
  const posted: Record<string, unknown>[] = [];
  const receive = (message: unknown) => window.__KELM_BRIDGE__!.receive(message);
  let nextListener = 100;
  window.__KELM_HOST__ = {
    postMessage(message: string) {
      const parsed = JSON.parse(message) as { id: number; cmd: string; args: Record<string, unknown> };
      posted.push(parsed);
      let value: unknown;
      if (parsed.cmd === "plugin:event|listen") value = nextListener++;
      else if (parsed.cmd === "plugin:event|unlisten") value = null;
      else if (respond) value = respond(parsed.cmd, parsed.args);
      else return;
      if (value === undefined) return;
      queueMicrotask(() => {
        if (value instanceof Error) receive({ kind: "answer", id: parsed.id, ok: false, error: value.message });
        else receive({ kind: "answer", id: parsed.id, ok: true, value });
      });
    },
  };
  return {
    posted,
    answer: (id, value) => receive({ kind: "answer", id, ok: true, value }),
    fail: (id, error) => receive({ kind: "answer", id, ok: false, error }),
    event: (name, payload) => receive({ kind: "event", event: name, payload }),
  };
}
