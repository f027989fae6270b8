import { defineConfig } from "vitest/config";

// Benchmarks: drive chromium and print figures; they assert nothing about time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/bench/**/*.bench-run.ts"],
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
