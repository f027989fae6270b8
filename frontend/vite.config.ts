import path from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// A chunk that only dynamic imports ask for is fetched through src/chunks/fresh.ts, which asks
// again under a new address after a failure (a failed module may be kept for the document's
// life). A chunk that another one imports statically keeps its one address: a second address
// would load a second copy of its modules beside the first. Such a chunk is not preloaded by its
// own address either, as a failed preload would stop the import before it is made.
function freshChunks(): Plugin[] {
  const rerouted = new Set<string>();
  return [
    {
      name: "kelm:fresh-chunks-find",
      apply: "build",
      config: () => ({
        build: {
          modulePreload: {
            resolveDependencies: (file: string, deps: string[]) =>
              rerouted.has(file) ? deps.filter((dep) => dep !== file) : deps,
          },
        },
      }),
      generateBundle: {
        order: "pre",
        handler(_options, bundle) {
          rerouted.clear();
          const chunks = Object.values(bundle).filter((file) => file.type === "chunk");
          const staticallyImported = new Set(chunks.flatMap((chunk) => chunk.imports));
          for (const chunk of chunks)
            for (const target of chunk.dynamicImports)
              if (!staticallyImported.has(target) && !(bundle[target]?.type === "chunk" && bundle[target].isEntry))
                rerouted.add(target);
        },
      },
    },
    {
      name: "kelm:fresh-chunks-rewrite",
      apply: "build",
      generateBundle: {
        order: "post",
        handler(_options, bundle) {
          for (const chunk of Object.values(bundle)) {
            if (chunk.type !== "chunk") continue;
            for (const target of chunk.dynamicImports) {
              if (!rerouted.has(target)) continue;
              const relative = path.posix.relative(path.posix.dirname(chunk.fileName), target);
              const specifier = relative.startsWith(".") ? relative : `./${relative}`;
              const calls = ["`", '"', "'"].map((q) => `import(${q}${specifier}${q})`);
              const before = chunk.code;
              for (const call of calls)
                chunk.code = chunk.code.replaceAll(call, `__kelmImport(${call.slice(7, -1)},import.meta.url)`);
              if (chunk.code === before)
                this.error(`${chunk.fileName}: no import of ${specifier} to send through the fresh importer`);
            }
          }
        },
      },
    },
  ];
}

// The desktop shell embeds dist/ as it stands: one page, its entry script and the chunks the page
// fetches later, one stylesheet, the timer worker and the PNG pictures under assets/ with content
// hashes. SVG pictures travel inside the scripts as data addresses.
export default defineConfig({
  plugins: [react(), tailwindcss(), freshChunks()],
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
