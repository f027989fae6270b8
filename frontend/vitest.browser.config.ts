import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Browser tests run in Node and drive chromium against the built pages.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    // Above the pages' own bound for one wait (support.ts), so that a wait that runs out says
    // what it waited for.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // Each file drives browsers and stand-ins of its own: on two cores or fewer, one file at a time
    // keeps their timed waits from starving.
    maxWorkers: availableParallelism() <= 2 ? 1 : 2,
  },
});
