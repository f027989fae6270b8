import { defineConfig } from "vitest/config";

// Browser tests run in Node and drive chromium against the built pages.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    maxWorkers: 2,
  },
});
