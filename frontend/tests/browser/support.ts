// Browser-test tooling: Debian's chromium through playwright-core (no browser download),
// kept off the network; a static server for the built pages; and a test host that
// speaks the bridge protocol to the page the way the desktop shell does.

import http from "node:http";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONTEND = path.resolve(here, "../..");
/** The build output: `npm run build`'s, or another build's (KELM_DIST). */
export const DIST = process.env.KELM_DIST ?? path.join(FRONTEND, "dist");
/** The test pages' build: a run's own (tools/test-browser.mjs), else `npm run build:harness`'s. */
export const HARNESS = process.env.KELM_HARNESS ?? path.join(FRONTEND, "build-harness");
export const RESULTS = path.join(FRONTEND, "test-results");

export const CHROMIUM = process.env.KELM_CHROMIUM ?? "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  // Nothing but loopback resolves, so a stray request (the web font) fails at once.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

/**
 * How long a navigation or an action may wait for its page. Playwright's own 30 s is met only
 * by an idle machine: copies of the suite on two busy cores starve a page's first load longer.
 */
export const PAGE_WAIT_MS = 90_000;

export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
  // Every context gets the bound, those that browser.newPage makes among them.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(PAGE_WAIT_MS);
    return context;
  };
  return browser;
}

/** Chromium's own capture device, playing a WAV file as the microphone. */
export function fakeMicrophoneArgs(wavFile: string): string[] {
  return [
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${wavFile}`,
  ];
}

export function screenshotPath(name: string): string {
  mkdirSync(RESULTS, { recursive: true });
  return path.join(RESULTS, `${name}.png`);
}

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

/** Serves a build folder on loopback the way the shell serves the packaged assets. */
export async function serveStatic(root: string): Promise<StaticServer> {
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = path.join(root, pathname === "/" ? "index.html" : pathname);
    if (!file.startsWith(root) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface Invocation {
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * Stands in for the desktop shell: answers the page's invokes from handlers (a thrown
 * error becomes the native failure text), keeps event listeners and delivers events.
 */
export class TestHost {
  readonly invocations: Invocation[] = [];
  /** How many times a page said its first screen is drawn. */
  drawn = 0;
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new Map<number, string>();
  private nextListener = 1;
  private page: Page | null = null;

  constructor(handlers: Record<string, CommandHandler> = {}) {
    this.handle("get_machine_fingerprint", () => "ab".repeat(32));
    // The shell's store keeps a sign-in (an older version's moved over, too) unless a test says otherwise.
    this.handle("plugin:credentials|write", () => ({ keptUntilExit: null }));
    for (const [cmd, handler] of Object.entries(handlers)) this.handle(cmd, handler);
  }

  handle(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  handles(cmd: string): boolean {
    return this.handlers.has(cmd);
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.invocations.filter((entry) => entry.cmd === cmd).map((entry) => entry.args);
  }

  /** Wires the host into a context before any page script runs, with the page's settings. */
  async attach(context: BrowserContext, settings: Record<string, string> = {}): Promise<void> {
    await context.exposeBinding("__kelmTestHostPost", ({ page }, text: string) => {
      this.page = page;
      void this.onMessage(page, text);
    });
    await context.addInitScript((pageSettings) => {
      window.__KELM_SETTINGS__ = pageSettings;
      const post = (window as unknown as { __kelmTestHostPost(text: string): void }).__kelmTestHostPost;
      window.__KELM_HOST__ = { postMessage: (text: string) => post(text) };
    }, settings);
  }

  private async onMessage(page: Page, text: string): Promise<void> {
    const message = JSON.parse(text) as { kind: string; id: number; cmd: string; args: Record<string, unknown> };
    if (message.kind === "drawn") this.drawn += 1;
    if (message.kind !== "invoke") return;
    this.invocations.push({ cmd: message.cmd, args: message.args });
    let answer: Record<string, unknown>;
    try {
      const value = await this.run(message.cmd, message.args);
      answer = { kind: "answer", id: message.id, ok: true, value: value ?? null };
    } catch (failure) {
      answer = {
        kind: "answer",
        id: message.id,
        ok: false,
        error: failure instanceof Error ? failure.message : String(failure),
      };
    }
    await deliver(page, answer);
  }

  private async run(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd === "plugin:event|listen") {
      const id = this.nextListener++;
      this.listeners.set(id, String(args.event));
      return id;
    }
    if (cmd === "plugin:event|unlisten") {
      this.listeners.delete(Number(args.eventId));
      return null;
    }
    if (cmd === "plugin:event|emit") {
      if (this.page) await this.emit(String(args.event), args.payload, this.page);
      return null;
    }
    const handler = this.handlers.get(cmd);
    if (!handler) throw new Error(`Command ${cmd} not found`);
    return handler(args);
  }

  /** Names of the events the page listens to now. */
  listening(): string[] {
    return [...this.listeners.values()];
  }

  /** Sends an event to the page, once, when it has a listener of that name. */
  async emit(event: string, payload: unknown, page: Page | null = this.page): Promise<void> {
    if (!page || !this.listening().includes(event)) return;
    await deliver(page, { kind: "event", event, payload });
  }
}

function deliver(page: Page, message: unknown): Promise<void> {
  // As the WebKit host does: evaluate a call of the page's entry point with the JSON text.
  return page.evaluate((text) => window.__KELM_BRIDGE__?.receive(text), JSON.stringify(message)).catch(() => undefined);
}

export async function waitFor<T>(
  read: () => T | Promise<T>,
  accept: (value: T) => boolean,
  timeoutMs = 30_000,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting; last value ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** A host for the overlay page: it may cancel its run, say it is ready and close. */
export function overlayHost(): TestHost {
  return new TestHost({
    cancel_workflow: () => null,
    overlay_ready: () => null,
    "plugin:window|close": () => null,
  });
}
