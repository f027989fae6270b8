// The native side as the page's host: kelm-sim (the program's own dispatcher, workflow
// engine and perio charting on a simulated desktop and virtual clock) driven over its
// line protocol. Each page invoke becomes one line with the page's window label; answers go
// back to the calling page, events to every page that listens to them; the windows the
// native side opens and closes become pages of the browser context.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import type { BrowserContext, Page } from "playwright-core";
import { FRONTEND } from "./support";

/** kelm-sim from the build (KELM_SIM overrides); a missing one fails the test, never falls back. */
export function kelmSimBinary(): string {
  const binary = process.env.KELM_SIM ?? path.resolve(FRONTEND, "../build/linux/tools/kelm-sim/kelm-sim");
  if (!existsSync(binary)) {
    throw new Error(`kelm-sim not found at ${binary}: build it (scripts/build linux) or set KELM_SIM`);
  }
  return binary;
}

interface Pending {
  resolve(line: SimLine): void;
}

interface SimLine {
  id?: number;
  ok?: boolean;
  value?: unknown;
  error?: string;
  event?: string;
  target?: string;
  payload?: unknown;
  window?: { op: string; label: string; url?: string; width?: number; height?: number };
}

export interface SimInvocation {
  window: string;
  cmd: string;
  args: Record<string, unknown>;
}

export class SimHost {
  readonly invocations: SimInvocation[] = [];
  readonly events: { event: string; payload: unknown }[] = [];
  readonly windowOps: NonNullable<SimLine["window"]>[] = [];
  readonly stderr: string[] = [];
  /** The pages opened for the native side's windows: label, address and size. */
  readonly opened: { label: string; url: string; width: number; height: number }[] = [];
  private readonly process: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, Pending>();
  private readonly labels = new Map<Page, string>();
  private readonly listeners = new Map<number, { label: string; event: string }>();
  private readonly queues = new Map<Page, Promise<void>>();
  private windowQueue: Promise<void> = Promise.resolve();
  private nextId = 1;
  private context: BrowserContext | null = null;
  private siteUrl = "";

  constructor(env: Record<string, string>) {
    this.process = spawn(kelmSimBinary(), [], { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"] });
    createInterface({ input: this.process.stdout }).on("line", (text) => this.onLine(text));
    createInterface({ input: this.process.stderr }).on("line", (text) => this.stderr.push(text));
  }

  /** Wires the context's pages to kelm-sim; windows it opens load from siteUrl. */
  async attach(context: BrowserContext, siteUrl: string, settings: Record<string, string>): Promise<void> {
    this.context = context;
    this.siteUrl = siteUrl;
    await context.exposeBinding("__kelmTestHostPost", ({ page }, text: string) => this.onPost(page, text));
    await context.addInitScript((pageSettings) => {
      window.__KELM_SETTINGS__ = pageSettings;
      const post = (window as unknown as { __kelmTestHostPost(text: string): void }).__kelmTestHostPost;
      window.__KELM_HOST__ = { postMessage: (text: string) => post(text) };
    }, settings);
  }

  /** The main window's page. */
  async openMain(url: string): Promise<Page> {
    const page = await this.context!.newPage();
    this.labels.set(page, "main");
    await page.goto(url);
    return page;
  }

  pageOf(label: string): Page | null {
    for (const [page, known] of this.labels) if (known === label && !page.isClosed()) return page;
    return null;
  }

  calls(cmd: string): SimInvocation[] {
    return this.invocations.filter((entry) => entry.cmd === cmd);
  }

  /** A native command as the page of window `label` would call it; rejects with its error text. */
  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, label = "main"): Promise<T> {
    const line = await this.request({ invoke: cmd, args, window: label });
    if (!line.ok) throw new Error(line.error);
    return line.value as T;
  }

  /** A `sim` operation (EXACT, input log, clock, idle wait); rejects with its error text. */
  async sim<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    const line = await this.request({ sim: op, args });
    if (!line.ok) throw new Error(`kelm-sim ${op}: ${line.error}`);
    return line.value as T;
  }

  async close(): Promise<void> {
    this.process.stdin.end();
    await new Promise<void>((resolve) => {
      if (this.process.exitCode !== null) return resolve();
      const timer = setTimeout(() => {
        this.process.kill();
        resolve();
      }, 10_000);
      this.process.once("exit", () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  private request(body: Record<string, unknown>): Promise<SimLine> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, { resolve });
      this.process.stdin.write(`${JSON.stringify({ id, ...body })}\n`);
    });
  }

  private onPost(page: Page, text: string): void {
    const message = JSON.parse(text) as { kind: string; id: number; cmd: string; args: Record<string, unknown> };
    if (message.kind !== "invoke") return;
    const label = this.labels.get(page) ?? "main";
    this.invocations.push({ window: label, cmd: message.cmd, args: message.args });
    void this.request({ invoke: message.cmd, args: message.args, window: label }).then((line) => {
      if (line.ok && message.cmd === "plugin:event|listen") {
        this.listeners.set(Number(line.value), { label, event: String(message.args.event) });
      }
      if (line.ok && message.cmd === "plugin:event|unlisten") this.listeners.delete(Number(message.args.eventId));
      const answer = line.ok
        ? { kind: "answer", id: message.id, ok: true, value: line.value ?? null }
        : { kind: "answer", id: message.id, ok: false, error: line.error ?? "" };
      this.deliver(page, answer);
    });
  }

  private onLine(text: string): void {
    let line: SimLine;
    try {
      line = JSON.parse(text);
    } catch {
      this.stderr.push(`unreadable line: ${text}`);
      return;
    }
    if (line.window) {
      this.windowOps.push(line.window);
      // In the order written: a close must find the page its create opened, even while that
      // page is still loading.
      const op = line.window;
      this.windowQueue = this.windowQueue.then(() => this.onWindow(op)).catch(() => undefined);
      return;
    }
    if (line.event !== undefined) {
      this.events.push({ event: line.event, payload: line.payload });
      for (const [page, label] of this.labels) {
        if (page.isClosed() || (line.target !== "*" && line.target !== label)) continue;
        const listens = [...this.listeners.values()].some(
          (entry) => entry.label === label && entry.event === line.event,
        );
        if (listens) this.deliver(page, { kind: "event", event: line.event, payload: line.payload });
      }
      return;
    }
    if (typeof line.id === "number") {
      const pending = this.pending.get(line.id);
      this.pending.delete(line.id);
      pending?.resolve(line);
    }
  }

  private async onWindow(op: NonNullable<SimLine["window"]>): Promise<void> {
    if (op.op === "create" && op.label !== "main" && this.context) {
      const page = await this.context.newPage();
      this.labels.set(page, op.label);
      const width = Math.round(op.width ?? 800);
      const height = Math.round(op.height ?? 600);
      const url = new URL(op.url ?? "index.html", `${this.siteUrl}/`).toString();
      this.opened.push({ label: op.label, url, width, height });
      await page.setViewportSize({ width, height });
      await page.goto(url).catch(() => undefined);
    } else if (op.op === "close") {
      const page = this.pageOf(op.label);
      if (page) {
        for (const [id, entry] of this.listeners) if (entry.label === op.label) this.listeners.delete(id);
        this.labels.delete(page);
        await page.close().catch(() => undefined);
      }
    }
  }

  /** One page's messages arrive in the order kelm-sim wrote them. */
  private deliver(page: Page, message: unknown): void {
    const previous = this.queues.get(page) ?? Promise.resolve();
    const next = previous.then(() =>
      page
        .evaluate((text) => window.__KELM_BRIDGE__?.receive(text), JSON.stringify(message))
        .then(() => undefined)
        .catch(() => undefined),
    );
    this.queues.set(page, next);
  }
}

export interface SimServices {
  speechKey: string;
  modelKey: string;
  /** The model stand-in's API base. */
  modelApiBase: string;
}

/**
 * kelm-sim with its speech key and the model stand-in, a data folder of its own, and EXACT
 * running with the patient's file open (none when null).
 */
export async function startSimWithExact(services: SimServices, patient: string | null): Promise<SimHost> {
  const sim = new SimHost({
    DEEPGRAM_API_KEY: services.speechKey,
    LLM_PROVIDER: "gemini",
    GEMINI_API_KEY: services.modelKey,
    GEMINI_API_BASE: services.modelApiBase,
    KELM_SIM_DATA: mkdtempSync(path.join(tmpdir(), "kelm-sim-")),
  });
  try {
    await sim.sim("exact.start");
    if (patient) await sim.sim("exact.open_patient", { name: patient, missing_teeth: [] });
  } catch (failure) {
    await sim.close();
    throw failure;
  }
  return sim;
}
