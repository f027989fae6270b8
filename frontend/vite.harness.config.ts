import path from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Test pages for the browser tests: the kit and screens of the page mounted on their own,
// built the way the product is built. Never shipped.
export default defineConfig({
  root: path.resolve(import.meta.dirname, "tests/harness"),
  plugins: [react(), tailwindcss()],
  resolve: { alias: { "@": path.resolve(import.meta.dirname, "src") } },
  build: {
    outDir: path.resolve(import.meta.dirname, "build-harness"),
    emptyOutDir: true,
    assetsInlineLimit: (file) => file.endsWith(".svg"),
    chunkSizeWarningLimit: 2000,
    reportCompressedSize: false,
  },
  worker: { format: "iife" },
  logLevel: "warn",
});
