import { availableParallelism } from "node:os";
import { configDefaults, defineConfig } from "vitest/config";

/** The files that spend minutes waiting on a slowed line: tools/test-browser.mjs runs them beside the rest. */
const LINE_FILES = ["tests/browser/slow-line.test.ts", "tests/browser/live-end.test.ts"];
const group = process.env.KELM_BROWSER_GROUP;

// Browser tests run in Node and drive chromium against the built pages.
export default defineConfig({
  test: {
    environment: "node",
    include: group === "line" ? LINE_FILES : ["tests/browser/**/*.test.ts"],
    exclude: group === "rest" ? [...configDefaults.exclude, ...LINE_FILES] : configDefaults.exclude,
    // Above the pages' own bound for one wait (support.ts), so that a wait that runs out says
    // what it waited for.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // Each file drives browsers and stand-ins of its own: on two cores or fewer, one file at a time
    // keeps their timed waits from starving. The line's files, run beside, mostly wait: both at once.
    maxWorkers: group === "line" ? LINE_FILES.length : availableParallelism() <= 2 ? 1 : 2,
  },
});
