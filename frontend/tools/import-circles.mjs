// The page's import circles: modules of src/ that reach themselves again through their imports. Static imports and re-exports count, and so does `import()`, which only defers
// the arrow; an import of types alone is erased and does not.
//
//   node tools/import-circles.mjs [src folder]      (prints the figures; exits 1 on a circle)
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const CODE = /\.(ts|tsx|js|mjs)$/;
const TRIED = ["", ".ts", ".tsx", ".js", ".mjs", "/index.ts", "/index.tsx"];

function codeFiles(folder) {
  return readdirSync(folder).flatMap((name) => {
    const file = path.join(folder, name);
    if (statSync(file).isDirectory()) return codeFiles(file);
    return CODE.test(name) && !name.endsWith(".d.ts") ? [file] : [];
  });
}

/** The module specifiers a file imports at run time, each with how. */
function importsOf(file) {
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  const found = [];
  const visit = (node) => {
    if (ts.isImportDeclaration(node) && !node.importClause?.isTypeOnly) {
      found.push({ spec: node.moduleSpecifier.text, dynamic: false });
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && !node.isTypeOnly) {
      found.push({ spec: node.moduleSpecifier.text, dynamic: false });
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      found.push({ spec: node.arguments[0].text, dynamic: true });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

/** The file of src/ a specifier names, or null for a package or a non-code file. */
function resolve(src, from, spec) {
  let base;
  if (spec.startsWith("@/")) base = path.join(src, spec.slice(2));
  else if (spec.startsWith(".")) base = path.resolve(path.dirname(from), spec);
  else return null;
  for (const ending of TRIED) {
    const file = base + ending;
    if (!CODE.test(file)) continue;
    try {
      if (statSync(file).isFile()) return file;
    } catch {
      // not this ending
    }
  }
  return null;
}

/** Strongly connected parts of more than one node, or of one that names itself. */
function circlesOf(nodes, arrows) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const circles = [];
  let next = 0;
  const connect = (node) => {
    index.set(node, next);
    low.set(node, next);
    next += 1;
    stack.push(node);
    onStack.add(node);
    for (const to of arrows.get(node) ?? []) {
      if (!index.has(to)) {
        connect(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node), index.get(to)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const part = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      part.push(member);
    } while (member !== node);
    if (part.length > 1 || arrows.get(node)?.has(node)) circles.push(part.sort());
  };
  for (const node of [...nodes].sort()) if (!index.has(node)) connect(node);
  return circles.sort((a, b) => a[0].localeCompare(b[0]));
}

/** The import circles under `src`, counting static imports alone and with `import()`; names are relative to `src`. */
export function findImportCircles(src) {
  const root = path.resolve(src);
  const files = codeFiles(root);
  const name = (file) => path.relative(root, file);
  const staticGraph = new Map();
  const dynamicGraph = new Map();
  const add = (arrows, from, to) => {
    if (!arrows.has(from)) arrows.set(from, new Set());
    arrows.get(from).add(to);
  };
  let staticArrows = 0;
  let dynamicArrows = 0;
  for (const file of files) {
    for (const { spec, dynamic } of importsOf(file)) {
      const target = resolve(root, file, spec);
      if (!target) continue;
      if (dynamic) dynamicArrows += 1;
      else staticArrows += 1;
      if (!dynamic) add(staticGraph, name(file), name(target));
      add(dynamicGraph, name(file), name(target));
    }
  }
  const modules = files.map(name);
  return {
    modules: modules.length,
    staticArrows,
    dynamicArrows,
    static: circlesOf(modules, staticGraph),
    withDynamic: circlesOf(modules, dynamicGraph),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const src = process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "src");
  const found = findImportCircles(src);
  console.log(`${found.modules} modules, ${found.staticArrows} static imports, ${found.dynamicArrows} import() calls`);
  for (const [label, circles] of [
    ["circles, static imports", found.static],
    ["circles, with import()", found.withDynamic],
  ]) {
    console.log(`${label}: ${circles.length}`);
    for (const circle of circles) console.log(`  ${circle.join(" <-> ")}`);
  }
  process.exit(found.withDynamic.length ? 1 : 0);
}
