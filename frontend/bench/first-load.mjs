// The page's first load: which chunks each window fetches before it draws its first screen (raw and
// gzip), and how long that takes in Chromium: the main window of a new user (the welcome) and of a
// returning, signed-in one (home), and the overlay. The main window runs under a host in the page
// that keeps a sign-in as the desktop shell does, its cloud is the loopback stand-in. Builds named
// on the command line are measured in turn, run after run, so a slow moment of the machine falls on
// all of them alike; the first is the base the others are compared with. Prints figures only and
// asserts nothing.
//
//   node bench/first-load.mjs [--runs N] [dist folder ...]      (default: 7 runs of dist/)
import { readFileSync, readdirSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";
import { startStandIns } from "../tests/standins/cloud.mjs";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
let runs = 7;
const dists = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--runs") runs = Number.parseInt(args[++i], 10);
  else dists.push(path.resolve(args[i]));
}
if (!dists.length) dists.push(path.join(frontend, "dist"));
if (!Number.isInteger(runs) || runs < 1) throw new Error("--runs takes a whole number from 1");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

function serve(root) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = path.join(root, name === "/" ? "index.html" : name);
    if (!file.startsWith(root) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

// Runs in the page before its scripts: notes the moment the window's first screen is in the
// document, the scripts and stylesheets fetched by then, and the first frame drawn after it.
const WATCH = (selector) => {
  const seen = new Set();
  const note = () => {
    for (const entry of performance.getEntriesByType("resource")) seen.add(entry.name);
  };
  new PerformanceObserver(note).observe({ type: "resource", buffered: true });
  const found = () => {
    if (!document.querySelector(selector)) return false;
    note();
    const fetched = [...seen];
    requestAnimationFrame(() =>
      setTimeout(() => {
        window.__firstScreen = { drawn: performance.now(), fetched };
      }),
    );
    return true;
  };
  const start = () => {
    if (found()) return;
    const observer = new MutationObserver(() => found() && observer.disconnect());
    observer.observe(document, { childList: true, subtree: true });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
};

// Runs in the page before its scripts: the desktop shell as far as a start needs it, answering at
// once. `kept` is the refresh token its protected store keeps (null: a first start).
const HOST = ({ settings, kept }) => {
  window.__KELM_SETTINGS__ = settings;
  const answers = {
    "plugin:credentials|read": kept,
    "plugin:credentials|write": { keptUntilExit: null },
    get_machine_fingerprint: "ab".repeat(32),
  };
  window.__KELM_HOST__ = {
    postMessage(text) {
      const message = JSON.parse(text);
      if (message.kind !== "invoke") return;
      const value = answers[message.cmd] ?? null;
      setTimeout(() => window.__KELM_BRIDGE__?.receive({ kind: "answer", id: message.id, ok: true, value }));
    },
  };
};

// `user`: the window opens for a returning user who has finished the onboarding.
const WINDOWS = [
  { name: "welcome", query: "", selector: '[data-screen="welcome"]', host: true },
  { name: "home (signed in)", query: "", selector: '[data-screen="home"]', host: true, user: true },
  { name: "overlay", query: "?overlay=true&name=Perio%20Charting&total=17&eid=e1", selector: "[data-run-state]" },
];

let users = 0;

/** A fresh context for one window of one run: nothing cached from the run before. */
async function openWindow(site, window) {
  const context = await browser.newContext({ viewport: { width: 1080, height: 750 } });
  if (window.host) {
    let kept = null;
    if (window.user) {
      users += 1;
      const user = standIns.cloud.addUser({ email: `bench${users}@clinic.co`, firstName: "Ana", lastName: "Ruiz" });
      kept = standIns.cloud.issueTokens(user.id).refreshToken;
      await context.addInitScript(
        (key) => localStorage.setItem(key, "true"),
        `kelm_onboarding_completed_v1:${user.id}`,
      );
    }
    await context.addInitScript(HOST, { settings: standIns.pageSettings, kept });
  }
  const page = await context.newPage();
  await page.addInitScript(WATCH, window.selector);
  await page.goto(`${site.url}/index.html${window.query}`);
  return { context, page };
}

function chunkSizes(dist, urls) {
  return urls
    .map((url) => new URL(url).pathname)
    .filter((name) => /\.(js|css)$/.test(name))
    .map((name) => {
      const bytes = readFileSync(path.join(dist, name));
      return { name: path.basename(name), raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
    })
    .sort((a, b) => b.gzip - a.gzip);
}

const kb = (bytes) => (bytes / 1024).toFixed(1).padStart(7);
const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
};

const browser = await chromium.launch({
  executablePath: process.env.KELM_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
const sites = await Promise.all(dists.map(serve));
const standIns = await startStandIns();
const times = dists.map(() => WINDOWS.map(() => []));
const later = dists.map(() => WINDOWS.map(() => []));
const loads = dists.map(() => WINDOWS.map(() => null));
try {
  for (let run = 0; run < runs; run++) {
    for (const [d, site] of sites.entries()) {
      for (const [w, window] of WINDOWS.entries()) {
        const { context, page } = await openWindow(site, window);
        const first = await page.waitForFunction(() => window.__firstScreen, null, { timeout: 120_000 });
        const { drawn, fetched } = await first.jsonValue();
        times[d][w].push(drawn);
        // The chunks fetched after the first screen: when the last of them was in, once no new one
        // has been asked for in a while.
        const rest = await page.waitForFunction(
          () => {
            const ends = performance.getEntriesByType("resource").map((entry) => entry.responseEnd);
            const last = Math.max(0, ...ends);
            return performance.now() - last > 500 && last;
          },
          null,
          { timeout: 120_000, polling: 100 },
        );
        later[d][w].push(Math.max(0, (await rest.jsonValue()) - drawn));
        loads[d][w] ??= chunkSizes(dists[d], fetched);
        await context.close();
      }
    }
  }
} finally {
  await browser.close();
  for (const { server } of sites) server.close();
  await standIns.close();
}

for (const [d, dist] of dists.entries()) {
  const every = chunkSizes(
    dist,
    readdirSync(path.join(dist, "assets"))
      .filter((name) => name.endsWith(".js"))
      .map((name) => `http://x/assets/${name}`),
  );
  const sum = (chunks, key) => chunks.reduce((total, chunk) => total + chunk[key], 0);
  console.log(`\n== ${dist}`);
  console.log(`all scripts: ${every.length} files, ${kb(sum(every, "raw"))} KB raw, ${kb(sum(every, "gzip"))} KB gzip`);
  for (const [w, window] of WINDOWS.entries()) {
    const chunks = loads[d][w];
    console.log(
      `${window.name}: first load ${chunks.length} files, ${kb(sum(chunks, "raw"))} KB raw, ${kb(sum(chunks, "gzip"))} KB gzip`,
    );
    for (const chunk of chunks) console.log(`  ${kb(chunk.raw)} raw ${kb(chunk.gzip)} gzip  ${chunk.name}`);
    const line = (label, values) => {
      const t = stats(values);
      console.log(
        `  ${label} (ms, ${runs} runs): min ${t.min.toFixed(1)}  median ${t.median.toFixed(1)}  max ${t.max.toFixed(1)}`,
      );
    };
    line("first drawn screen", times[d][w]);
    line("the rest fetched, after the first screen", later[d][w]);
  }
}
if (dists.length > 1) {
  console.log(`\n== ratios to ${dists[0]} (median time; gzip size)`);
  const base = WINDOWS.map((_, w) => ({
    time: stats(times[0][w]).median,
    gzip: loads[0][w].reduce((sum, c) => sum + c.gzip, 0),
  }));
  for (const [d, dist] of dists.entries()) {
    if (d === 0) continue;
    for (const [w, window] of WINDOWS.entries()) {
      const gzip = loads[d][w].reduce((sum, c) => sum + c.gzip, 0);
      console.log(
        `${dist} ${window.name}: time ${(stats(times[d][w]).median / base[w].time).toFixed(2)}, gzip ${(gzip / base[w].gzip).toFixed(2)}`,
      );
    }
  }
}
