// The stand-ins' runner says it is ready only once what it planted is saved: a caller that
// stops it as soon as it has the addresses finds the planted user at the next start.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const SERVE = join(__dirname, "..", "standins", "serve.mjs");

/** Starts the runner, stops it with SIGTERM the moment its addresses are printed, and answers its exit code. */
function startAndStopAtOnce(stateFile: string): Promise<number | null> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [SERVE, "--state", stateFile, "--user", "ana@clinic.co"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk: string) => {
      out += chunk;
      if (out.includes('"pageSettings"')) child.kill("SIGTERM");
    });
    child.on("error", reject);
    child.on("exit", (code) => resolve(code));
  });
}

describe("the stand-ins' runner", () => {
  it("keeps the planted user when it is stopped as soon as it prints its addresses", async () => {
    const folders = Array.from({ length: 4 }, () => mkdtempSync(join(tmpdir(), "kelm-serve-")));
    try {
      const codes = await Promise.all(folders.map((folder) => startAndStopAtOnce(join(folder, "state.json"))));
      expect(codes).toEqual([0, 0, 0, 0]);
      for (const folder of folders) {
        const state = readFileSync(join(folder, "state.json"), "utf8");
        expect(state).toContain("ana@clinic.co");
      }
    } finally {
      for (const folder of folders) rmSync(folder, { recursive: true, force: true });
    }
  });
});
