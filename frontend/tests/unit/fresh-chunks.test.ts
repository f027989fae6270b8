import { describe, expect, it } from "vitest";
import { freshImporter } from "@/chunks/fresh";

const BASE = "kelm://localhost/assets/mainWindow-a1.js";

/** An importer over a fake module loader that refuses what `refusing` holds; records each address asked. */
function rig() {
  const asked: string[] = [];
  const refusing = new Set<string>();
  const load = async (address: string) => {
    asked.push(address);
    if (refusing.has(new URL(address).pathname)) throw new TypeError("Importing a module script failed.");
    return { address };
  };
  return { asked, refusing, importChunk: freshImporter(load) };
}

describe("a chunk asked for again after a failure", () => {
  it("goes under a new address after each failure, and keeps the one that loaded", async () => {
    const { asked, refusing, importChunk } = rig();
    refusing.add("/assets/LoginStep-b2.js");
    await expect(importChunk("./LoginStep-b2.js", BASE)).rejects.toThrow();
    await expect(importChunk("./LoginStep-b2.js", BASE)).rejects.toThrow();
    refusing.clear();
    await expect(importChunk("./LoginStep-b2.js", BASE)).resolves.toStrictEqual({
      address: "kelm://localhost/assets/LoginStep-b2.js?retry=2",
    });
    // Another import of the same chunk, from a chunk that itself came under a new address, finds
    // the module already loaded, not a second copy.
    await importChunk("./LoginStep-b2.js", "kelm://localhost/assets/MainApp-c3.js?retry=1");
    expect(asked).toStrictEqual([
      "kelm://localhost/assets/LoginStep-b2.js",
      "kelm://localhost/assets/LoginStep-b2.js?retry=1",
      "kelm://localhost/assets/LoginStep-b2.js?retry=2",
      "kelm://localhost/assets/LoginStep-b2.js?retry=2",
    ]);
  });

  it("counts imports that failed together once, and each chunk on its own", async () => {
    const { asked, refusing, importChunk } = rig();
    refusing.add("/assets/ChatView-d4.js");
    await Promise.allSettled([importChunk("./ChatView-d4.js", BASE), importChunk("./ChatView-d4.js", BASE)]);
    refusing.clear();
    await importChunk("./ChatView-d4.js", BASE);
    await importChunk("./MainApp-c3.js", BASE);
    expect(asked.slice(2)).toStrictEqual([
      "kelm://localhost/assets/ChatView-d4.js?retry=1",
      "kelm://localhost/assets/MainApp-c3.js",
    ]);
  });
});
