import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["tests/unit/**/*.test.{ts,tsx}"],
      setupFiles: ["tests/unit/setup.ts"],
      restoreMocks: true,
      unstubGlobals: true,
      // A bound for a test that hangs, not a measure: vitest's own 5 s is met only on an idle
      // machine (a test starting loopback servers ran past it on two loaded cores).
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  }),
);
