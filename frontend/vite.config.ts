import path from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The desktop shell embeds dist/ as it stands: one page, its entry script and the chunks the page
// fetches later, one stylesheet, the timer worker and the PNG pictures under assets/ with content
// hashes. SVG pictures travel inside the scripts as data addresses.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: { alias: { "@": path.resolve(import.meta.dirname, "src") } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: (file) => file.endsWith(".svg"),
    chunkSizeWarningLimit: 1500,
    // One stylesheet with the first load: a screen fetched later draws styled in its first frame.
    cssCodeSplit: false,
  },
  worker: { format: "iife" },
});
