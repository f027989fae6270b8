// The build output the desktop shell embeds, and the overlay page running from it.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import {
  DIST,
  TestHost,
  overlayHost,
  launchBrowser,
  screenshotPath,
  serveStatic,
  waitFor,
  type StaticServer,
} from "./support";

const assets = () => readdirSync(path.join(DIST, "assets")).sort();

function pngSize(file: string): [number, number] {
  const bytes = readFileSync(file);
  expect(bytes.subarray(1, 4).toString()).toBe("PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("the build output", () => {
  it("is one page, its entry script and the chunks it fetches, one stylesheet, the timer worker and the pictures", () => {
    expect(readdirSync(DIST).sort()).toStrictEqual(["assets", "index.html", "kelm.svg"]);
    const names = assets()
      .filter((name) => !name.endsWith(".woff2"))
      .filter((name) => !name.endsWith(".js") || /^(index|timer\.worker)-/.test(name))
      .map((name) => name.replace(/-[A-Za-z0-9_-]{8}\./, "-HASH."))
      .sort();
    expect(names).toStrictEqual([
      "1-HASH.png",
      "check-HASH.png",
      "index-HASH.js",
      "logo-mono-HASH.png",
      "maze-HASH.png",
      "mic-HASH.png",
      "style-HASH.css",
      "timer.worker-HASH.js",
    ]);
    // Every chunk a script names is there: a window never asks for one that was not packed.
    const scripts = assets().filter((name) => name.endsWith(".js"));
    const named = new Set(
      scripts.flatMap((name) =>
        // By the preload lists, and by the imports sent through the importer that asks again.
        [
          ...readFileSync(path.join(DIST, "assets", name), "utf8").matchAll(
            /assets\/([\w.-]+\.js)\b|__kelmImport\(`\.\/([\w.-]+\.js)`/g,
          ),
        ].map((m) => m[1] ?? m[2]),
      ),
    );
    expect([...named].filter((name) => !scripts.includes(name))).toStrictEqual([]);
    expect(named.size).toBeGreaterThan(10);
    // The font goes with the page (the Latin and Cyrillic subsets among them).
    const fonts = assets().filter((name) => name.endsWith(".woff2"));
    expect(fonts.some((name) => /^inter-latin-wght-normal-/.test(name))).toBe(true);
    expect(fonts.some((name) => /^inter-cyrillic-wght-normal-/.test(name))).toBe(true);
    const sizes = Object.fromEntries(
      assets()
        .filter((name) => name.endsWith(".png"))
        .map((name) => [name.split("-")[0], pngSize(path.join(DIST, "assets", name))]),
    );
    expect(sizes).toStrictEqual({
      "1": [72, 72],
      check: [180, 180],
      logo: [169, 169],
      maze: [1068, 706],
      mic: [1308, 894],
    });
  });

  it("has the entry page's elements in order", () => {
    const html = readFileSync(path.join(DIST, "index.html"), "utf8");
    const script = assets().find((name) => /^index-.*\.js$/.test(name));
    const style = assets().find((name) => name.endsWith(".css"));
    const order = [
      '<html lang="en">',
      '<meta charset="UTF-8"',
      '<link rel="icon" type="image/svg+xml" href="/kelm.svg"',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0"',
      "<title>Kelm AI</title>",
      '<script>\n      if (new URLSearchParams(location.search).has("overlay"))',
      `<script type="module" crossorigin src="/assets/${script}"></script>`,
      `<link rel="stylesheet" crossorigin href="/assets/${style}">`,
      '<body>\n    <div id="root"></div>\n  </body>',
    ];
    let at = 0;
    for (const part of order) {
      const found = html.indexOf(part, at);
      expect(found, part).toBeGreaterThanOrEqual(at);
      at = found + part.length;
    }
    // The entry script, and before it the few lines that make the overlay's page see-through.
    expect(html.match(/<script/g)).toHaveLength(2);
    expect(html.match(/<script[^>]*\ssrc=/g)).toHaveLength(1);
    expect(html).not.toMatch(/https?:\/\//);
  });

  it("has a strict classic timer worker that ticks only between start and stop", () => {
    const worker = assets().find((name) => name.startsWith("timer.worker-"))!;
    const source = readFileSync(path.join(DIST, "assets", worker), "utf8");
    expect(source.startsWith('"use strict"')).toBe(true);
    expect(source).not.toMatch(/\b(import|export)\b/);

    // Run it against a timer that the test advances by hand.
    const timers = new Map<number, () => void>();
    let nextTimer = 1;
    const posted: unknown[] = [];
    const self: { onmessage?: (event: { data: unknown }) => void; postMessage(data: unknown): void } = {
      postMessage: (data) => posted.push(data),
    };
    vm.runInNewContext(source, {
      self,
      setInterval: (fn: () => void) => (timers.set(nextTimer, fn), nextTimer++),
      clearInterval: (id: number) => timers.delete(id),
    });
    const second = () => [...timers.values()].forEach((fn) => fn());
    second();
    self.onmessage!({ data: "tick" });
    expect([posted.length, timers.size]).toStrictEqual([0, 0]);
    self.onmessage!({ data: "start" });
    second();
    second();
    self.onmessage!({ data: "start" });
    expect(timers.size).toBe(1);
    second();
    self.onmessage!({ data: "stop" });
    second();
    expect(posted).toStrictEqual(["tick", "tick", "tick"]);
  });
});

// Both pages run from the build output, served here.
let browser: Browser;
let site: StaticServer;
beforeAll(async () => {
  [browser, site] = await Promise.all([launchBrowser(), serveStatic(DIST)]);
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});

// A shell whose store keeps no sign-in: the welcome is the first screen.
const signedOut = { "plugin:credentials|read": () => null };

describe("the main page's first load", () => {
  it("asks no host but this machine for anything, and shows its own font", async () => {
    const context = await browser.newContext();
    const host = new TestHost(signedOut);
    await host.attach(context);
    const outside: string[] = [];
    await context.route(/^(?!https?:\/\/(127\.0\.0\.1|localhost)[:/])/, (route) => {
      outside.push(route.request().url());
      return route.abort();
    });
    const page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.waitForSelector("#root *");
    const font = await page.evaluate(async () => {
      await document.fonts.ready;
      return document.fonts.check("16px 'Inter Variable'") && [...document.fonts].some((f) => f.status === "loaded");
    });
    expect(outside).toStrictEqual([]);
    expect(font).toBe(true);
    await context.close();
  });

  it("fetches the later screens' code once it has drawn, before anyone opens them", async () => {
    const context = await browser.newContext();
    await new TestHost(signedOut).attach(context);
    const page = await context.newPage();
    const fetched: string[] = [];
    page.on("requestfinished", (request) => fetched.push(new URL(request.url()).pathname));
    await page.goto(`${site.url}/index.html`);
    await page.waitForSelector("[data-screen=welcome]");
    // The markdown of the chat and the summary, the phone dialog's QR code, the sign-in step.
    for (const chunk of [/^\/assets\/Markdown-/, /^\/assets\/qr-code-styling-/, /^\/assets\/LoginStep-/]) {
      await waitFor(
        () => fetched.some((name) => chunk.test(name)),
        (found) => found,
      );
    }
    await context.close();
  });
  it("cancels the context menu in a text area and everywhere else, without the hosts' guard", async () => {
    const context = await browser.newContext();
    await new TestHost(signedOut).attach(context);
    const page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.waitForSelector("[data-screen=welcome]");
    await page.evaluate(() => {
      const note = document.createElement("textarea");
      note.id = "note";
      document.body.prepend(note);
      const seen: string[] = [];
      (window as unknown as { seen: string[] }).seen = seen;
      window.addEventListener("contextmenu", (e) =>
        seen.push(`${(e.target as Element).id || (e.target as Element).tagName}:${e.defaultPrevented}`),
      );
    });
    await page.click("#note", { button: "right" });
    await page.click("[data-screen=welcome]", { button: "right", position: { x: 5, y: 5 } });
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
    expect(seen).toHaveLength(2);
    expect(seen[0]).toBe("note:true");
    expect(seen[1]).toMatch(/:true$/);
    await context.close();
  });
});

describe("the overlay page", () => {
  async function openOverlay(query: string) {
    const context = await browser.newContext({ viewport: { width: 360, height: 96 } });
    const host = overlayHost();
    await host.attach(context);
    const page = await context.newPage();
    const fetched: string[] = [];
    page.on("request", (request) => fetched.push(new URL(request.url()).pathname));
    await page.goto(`${site.url}/index.html?${query}`);
    await page.waitForSelector("[data-run-state]");
    await waitFor(
      () => host.listening().length,
      (count) => count === 3,
    );
    return { context, page, host, fetched };
  }

  // The stylesheet applies before the entry script has run, and a frame may be painted between
  // (on a loaded machine it was, white in the overlay's window).
  it("is see-through before its entry script runs, where the main window's page is not", async () => {
    const context = await browser.newContext({ viewport: { width: 360, height: 96 } });
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await context.route(/\/assets\/index-[\w-]+\.js$/, async (route) => {
      await held;
      await route.continue().catch(() => undefined);
    });
    const background = async (query: string) => {
      const page = await context.newPage();
      await page.goto(`${site.url}/index.html${query}`, { waitUntil: "commit" });
      await page.waitForFunction(() => document.body && getComputedStyle(document.body).fontFamily.includes("Inter"));
      const seen = await page.evaluate(() => ({
        ran: document.getElementById("root")!.childElementCount > 0,
        background: getComputedStyle(document.body).backgroundColor,
      }));
      expect(seen.ran).toBe(false);
      return seen.background;
    };
    expect(await background("?overlay=true&name=Fill&total=3&eid=e4")).toBe("rgba(0, 0, 0, 0)");
    expect(await background("")).toBe("oklch(1 0 0)");
    release();
    await context.close();
  });

  it("fetches only the code of its card, none of the main window's", async () => {
    const { context, page, fetched } = await openOverlay("overlay=true&name=Fill&total=3&eid=e9");
    await page.locator(".overlay-card").waitFor();
    const scripts = fetched.filter((name) => name.endsWith(".js"));
    expect(scripts.some((name) => /^\/assets\/overlayWindow-/.test(name))).toBe(true);
    expect(
      scripts.filter((name) => /\/(mainWindow|MainApp|Markdown|qr-code-styling|ChatView)-/.test(name)),
    ).toStrictEqual([]);
    await context.close();
  });

  it("says it is ready only with its card faded in, and times the run from its start", async () => {
    const started = Date.now() - 8_500;
    const { context, page, host } = await openOverlay(`overlay=true&name=Fill&total=3&eid=e7&started=${started}`);
    await waitFor(
      () => host.calls("overlay_ready").length,
      (count) => count === 1,
    );
    expect(host.calls("overlay_ready")[0]).toStrictEqual({ executionId: "e7" });
    // The card the user sees at that moment, not the start of its fade-in.
    const opacity = await page.locator(".overlay-card").evaluate((card) => getComputedStyle(card).opacity);
    expect(opacity).toBe("1");
    const elapsed = Number.parseInt((await page.locator("[data-part=elapsed]").textContent()) ?? "", 10);
    expect(elapsed).toBeGreaterThanOrEqual(8);
    await context.close();
  });

  it("follows the run's events and closes when done", async () => {
    const { context, page, host } = await openOverlay("overlay=true&name=Perio%2520Charting&total=17&eid=e1");
    const part = (name: string) => page.locator(`[data-part=${name}]`).textContent();
    expect(await part("title")).toBe("Perio Charting");
    expect(await page.evaluate(() => document.body.classList.contains("overlay-mode"))).toBe(true);
    expect(host.listening().sort()).toStrictEqual([
      "workflow:complete",
      "workflow:node_complete",
      "workflow:node_start",
    ]);
    expect(await part("step")).toBe("Initializing...");

    await host.emit("workflow:node_start", {
      execution_id: "e1",
      node_id: "n",
      description: "Typing upper jaw",
      completed_nodes: 15,
      total_nodes: 17,
    });
    await host.emit("workflow:node_complete", {
      execution_id: "e1",
      node_id: "n",
      description: "",
      completed_nodes: 16,
      total_nodes: 0,
    });
    await waitFor(
      () => part("percent"),
      (text) => text === "94%",
    );
    expect(await part("step")).toBe("Typing upper jaw");
    await page.screenshot({ path: screenshotPath("overlay-running") });

    await host.emit("workflow:complete", { execution_id: "e1", workflow_id: "w", success: false, error: null });
    await waitFor(
      () => part("percent"),
      (text) => text === "100%",
    );
    expect(await part("step")).toBe("Workflow failed");
    expect(await page.locator("[data-run-state]").getAttribute("data-run-state")).toBe("error");

    await page.getByRole("button", { name: "Close" }).click();
    await waitFor(
      () => host.calls("plugin:window|close").length,
      (count) => count === 1,
    );
    expect(host.calls("plugin:window|close")[0]).toStrictEqual({ label: "progress-overlay" });
    expect(host.calls("cancel_workflow")).toStrictEqual([]);
    await context.close();
  });

  it("follows only the run it was opened for; the late end of an older run changes nothing", async () => {
    const { context, page, host } = await openOverlay("overlay=true&name=Perio&total=4&eid=new");
    const part = (name: string) => page.locator(`[data-part=${name}]`).textContent();
    await host.emit("workflow:node_start", {
      execution_id: "new",
      node_id: "a",
      description: "Reading the chart",
      completed_nodes: 1,
      total_nodes: 4,
    });
    await waitFor(
      () => part("percent"),
      (text) => text === "25%",
    );
    await host.emit("workflow:node_start", {
      execution_id: "old",
      node_id: "z",
      description: "Old step",
      completed_nodes: 9,
      total_nodes: 10,
    });
    await host.emit("workflow:complete", { execution_id: "old", workflow_id: "w", success: true, error: null });
    // One more own event after the stale ones: once it shows, the stale ones were handled.
    await host.emit("workflow:node_complete", {
      execution_id: "new",
      node_id: "a",
      description: "",
      completed_nodes: 2,
      total_nodes: 4,
    });
    await waitFor(
      () => part("percent"),
      (text) => text === "50%",
    );
    expect(await part("step")).toBe("Reading the chart");
    expect(await page.locator("[data-run-state]").getAttribute("data-run-state")).toBe("running");
    await page.getByRole("button", { name: "Cancel workflow" }).click();
    await waitFor(
      () => host.calls("plugin:window|close").length,
      (count) => count === 1,
    );
    expect(host.calls("cancel_workflow")).toStrictEqual([{ executionId: "new" }]);
    await context.close();
  });

  it("without an execution id takes the events of any run", async () => {
    const { context, page, host } = await openOverlay("overlay=true&name=Perio");
    await host.emit("workflow:complete", { execution_id: "any", workflow_id: "w", success: true, error: null });
    await waitFor(
      () => page.locator("[data-part=step]").textContent(),
      (text) => text === "Completed successfully",
    );
    await context.close();
  });

  it("keeps its button's click when the button's tooltip shows: no part of a tooltip can be hit", async () => {
    const { context, page, host } = await openOverlay("overlay=true&name=Perio&total=4&eid=e3");
    const button = page.getByRole("button", { name: "Cancel workflow" });
    await button.hover();
    await page.locator("[data-slot=tooltip-content]").waitFor();
    // While it is positioned and slides in, the tooltip and its arrow pass over the trigger: a
    // press released on them would lose the click. Whatever lies under any part of it is hit instead.
    const hitInside = await page.evaluate(
      () =>
        [...document.querySelectorAll("[data-slot=tooltip-content], [data-slot=tooltip-content] *")].filter((part) => {
          const box = part.getBoundingClientRect();
          if (box.width === 0 || box.height === 0) return false;
          const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
          return hit !== null && hit.closest("[data-slot=tooltip-content]") !== null;
        }).length,
    );
    expect(hitInside).toBe(0);
    await button.click();
    await waitFor(
      () => host.calls("plugin:window|close").length,
      (count) => count === 1,
    );
    expect(host.calls("cancel_workflow")).toStrictEqual([{ executionId: "e3" }]);
    await context.close();
  });

  it("cancels a running run before closing, and still closes when the cancel fails", async () => {
    const { context, page, host } = await openOverlay("overlay&eid=e2");
    host.handle("cancel_workflow", () => {
      throw new Error("No active execution with id: e2");
    });
    expect(await page.locator("[data-part=title]").textContent()).toBe("Starting workflow...");
    await page.getByRole("button", { name: "Cancel workflow" }).click();
    await waitFor(
      () => host.calls("plugin:window|close").length,
      (count) => count === 1,
    );
    expect(host.calls("cancel_workflow")).toStrictEqual([{ executionId: "e2" }]);
    const order = host.invocations
      .map((entry) => entry.cmd)
      .filter((cmd) => !cmd.startsWith("plugin:event") && cmd !== "overlay_ready");
    expect(order).toStrictEqual(["cancel_workflow", "plugin:window|close"]);
    await context.close();
  });
});
