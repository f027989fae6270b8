// The browser tests against a test-page build of their own: copies of the suite run at once
// (in one checkout) would otherwise rebuild the one folder while the others serve from it.
// Arguments go on to vitest: node tools/test-browser.mjs [vitest arguments]
// Without arguments the files that wait minutes on a slowed line (LINE_FILES) run in a vitest of
// their own beside the rest: they hardly use the processor, and one after the other they would
// add their minutes of waiting to the suite's time. Their output follows the rest's.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const harness = mkdtempSync(path.join(tmpdir(), "kelm-harness-"));
const env = (group) => ({ ...process.env, KELM_HARNESS: harness, ...(group ? { KELM_BROWSER_GROUP: group } : {}) });
const run = (args, group) => spawnSync("npx", args, { cwd: frontend, stdio: "inherit", env: env(group) });

/** A vitest run whose output is held until it ends; gives its exit status and that output. */
function runHeld(args, group) {
  return new Promise((resolve) => {
    const child = spawn("npx", args, { cwd: frontend, stdio: ["ignore", "pipe", "pipe"], env: env(group) });
    const output = [];
    child.stdout.on("data", (chunk) => output.push(chunk));
    child.stderr.on("data", (chunk) => output.push(chunk));
    child.on("error", (failure) => output.push(Buffer.from(`${failure}\n`)));
    child.on("close", (code) => resolve({ status: code ?? 1, output: Buffer.concat(output) }));
  });
}

const vitest = ["vitest", "run", "-c", "vitest.browser.config.ts"];
let status = 1;
try {
  // Vite refuses a second build of the same config at once, a guard for one output folder;
  // each run's is its own.
  const built = run([
    "vite",
    "build",
    "-c",
    "vite.harness.config.ts",
    "--outDir",
    harness,
    "--emptyOutDir",
    "--bypass-lock",
  ]);
  status = built.status ?? 1;
  const args = process.argv.slice(2);
  if (status === 0 && args.length > 0) {
    status = run([...vitest, ...args]).status ?? 1;
  } else if (status === 0) {
    const line = runHeld(vitest, "line");
    const rest = run(vitest, "rest").status ?? 1;
    const held = await line;
    console.log("== front end: browser tests on a slowed line (run beside the rest)");
    process.stdout.write(held.output);
    status = rest !== 0 ? rest : held.status;
  }
} finally {
  rmSync(harness, { recursive: true, force: true });
}
process.exit(status);
