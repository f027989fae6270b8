// The browser tests against a test-page build of their own: copies of the suite run at once
// (in one checkout) would otherwise rebuild the one folder while the others serve from it.
// Arguments go on to vitest: node tools/test-browser.mjs [vitest arguments]
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const harness = mkdtempSync(path.join(tmpdir(), "kelm-harness-"));
const run = (args) =>
  spawnSync("npx", args, { cwd: frontend, stdio: "inherit", env: { ...process.env, KELM_HARNESS: harness } });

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
  if (status === 0)
    status = run(["vitest", "run", "-c", "vitest.browser.config.ts", ...process.argv.slice(2)]).status ?? 1;
} finally {
  rmSync(harness, { recursive: true, force: true });
}
process.exit(status);
