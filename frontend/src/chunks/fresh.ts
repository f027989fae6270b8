// A chunk the browser failed to fetch is asked for again under an address of its own: the web's
// module map may keep a failed module for the life of the document, so that the same address
// fails again at once without a request. The build sends the dynamic imports of chunks that no
// other chunk imports statically through here (see vite.config.ts); a chunk so imported loads
// once only, under one address, and the chunks it imports resolve to their usual addresses, so
// nothing loads twice.

type Import = (address: string) => Promise<unknown>;

/** Imports `specifier` against `base`, under a new address after each failure of the last one. */
export function freshImporter(load: Import) {
  const failures = new Map<string, number>();
  return (specifier: string, base: string): Promise<unknown> => {
    const url = new URL(specifier, base);
    url.search = "";
    const key = url.href;
    const failed = failures.get(key) ?? 0;
    if (failed > 0) url.searchParams.set("retry", String(failed));
    return load(url.href).catch((failure: unknown) => {
      // Imports of the same address at once fail together and count once.
      if ((failures.get(key) ?? 0) === failed) failures.set(key, failed + 1);
      throw failure;
    });
  };
}

/** Gives the build's rewritten imports (vite.config.ts names the same global) their importer. */
export function installFreshImporter(): void {
  Object.assign(globalThis, { __kelmImport: freshImporter((address) => import(/* @vite-ignore */ address)) });
}
