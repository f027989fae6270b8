// No module of the page reaches itself again through its imports, `import()` counted: a circle
// through a chunk boundary is a circle all the same.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { findImportCircles } from "../../tools/import-circles.mjs";

let tree: string | undefined;

afterEach(() => {
  if (tree) rmSync(tree, { recursive: true, force: true });
  tree = undefined;
});

/** A src/ folder of the given files, each its text. */
function sourceTree(files: Record<string, string>): string {
  tree = mkdtempSync(join(tmpdir(), "kelm-circles-"));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(tree, name)), { recursive: true });
    writeFileSync(join(tree, name), text);
  }
  return tree;
}

describe("import circles", () => {
  it("the page has none, static or through import()", () => {
    const found = findImportCircles(join(__dirname, "..", "..", "src"));
    expect(found.modules).toBeGreaterThan(50);
    expect(found.dynamicArrows).toBeGreaterThan(0);
    expect(found.static).toStrictEqual([]);
    expect(found.withDynamic).toStrictEqual([]);
  });

  it("sees a circle closed by import(), by re-export or by the alias, and not one of types alone", () => {
    const found = findImportCircles(
      sourceTree({
        "frame/loader.ts": 'export const load = () => import("@/main/App");',
        "main/App.tsx": 'import { load } from "../frame/loader";\nexport const App = load;',
        "a/one.ts": 'export * from "./two";',
        "a/two.ts": 'export { one } from "@/a/one.ts";\nexport const two = 2;',
        "b/x.ts": 'import type { Y } from "./y";\nexport type X = Y;',
        "b/y.ts": 'import type { X } from "./x";\nexport type Y = X;\nimport "./style.css";',
      }),
    );
    expect(found.static).toStrictEqual([["a/one.ts", "a/two.ts"]]);
    expect(found.withDynamic).toStrictEqual([
      ["a/one.ts", "a/two.ts"],
      ["frame/loader.ts", "main/App.tsx"],
    ]);
  });
});
