// Draws the page's raster pictures with ImageMagick. The outputs are committed;
// run this only to redraw them: node tools/make-pictures.mjs
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import path from "node:path";

const out = path.join(path.dirname(fileURLToPath(import.meta.url)), "../src/ui/pictures");
const draw = (file, size, background, primitives) =>
  execFileSync("convert", [
    "-size",
    size,
    `xc:${background}`,
    ...primitives.flatMap((p) => ["-draw", p]),
    "-strip",
    "-define",
    "png:color-type=6",
    `PNG32:${path.join(out, file)}`,
  ]);

// A hedge maze seen from above: a deterministic depth-first maze on a grid.
function mazePrimitives(width, height) {
  const cell = 48,
    cols = Math.floor(width / cell),
    rows = Math.floor(height / cell);
  const seen = new Set(),
    paths = [];
  let seed = 7;
  const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const stack = [[0, 0]];
  seen.add("0,0");
  while (stack.length) {
    const [c, r] = stack[stack.length - 1];
    const next = [
      [1, 0],
      [-1, 0],
      [0, 1],
      [0, -1],
    ]
      .map(([dc, dr]) => [c + dc, r + dr])
      .filter(([nc, nr]) => nc >= 0 && nr >= 0 && nc < cols && nr < rows && !seen.has(`${nc},${nr}`));
    if (!next.length) {
      stack.pop();
      continue;
    }
    const [nc, nr] = next[Math.floor(rand() * next.length)];
    seen.add(`${nc},${nr}`);
    paths.push([c, r, nc, nr]);
    stack.push([nc, nr]);
  }
  const ox = (width - cols * cell) / 2 + cell / 2,
    oy = (height - rows * cell) / 2 + cell / 2;
  const prims = ["fill #d9c9a3 stroke #d9c9a3 stroke-width 26 stroke-linecap round"];
  for (const [c, r, nc, nr] of paths)
    prims.push(`line ${ox + c * cell},${oy + r * cell} ${ox + nc * cell},${oy + nr * cell}`);
  const px = ox + 11 * cell,
    py = oy + 7 * cell;
  prims.push("stroke none fill #1d4ed8", `circle ${px},${py} ${px + 11},${py}`);
  prims.push("fill #f1c27d", `circle ${px},${py - 3} ${px + 5},${py - 3}`);
  return prims;
}

draw("maze.png", "1068x706", "#2f5d34", [mazePrimitives(1068, 706).join(" ")]);

draw("mic.png", "1308x894", "none", [
  "fill #ffffff stroke #e5e5e5 stroke-width 4 roundrectangle 80,560 1000,720 48,48",
  "fill #a8a29e stroke none font DejaVu-Sans font-size 40 text 140,655 'Ask Kelm anything...'",
  "fill #f5f5f4 stroke #57534e stroke-width 6 circle 860,640 860,680",
  "fill none stroke #57534e stroke-width 8 roundrectangle 848,612 872,652 12,12",
  "fill none stroke #57534e stroke-width 6 line 860,660 860,672",
  "fill #3b82f6 stroke none circle 950,640 950,676",
  "fill #ffffff stroke none polygon 950,620 966,648 934,648",
  "fill #1e293b stroke none roundrectangle 1080,220 1260,560 28,28",
  "fill #e0f2fe stroke none roundrectangle 1094,250 1246,530 16,16",
  "fill #1e293b stroke none rectangle 1120,300 1220,400",
  "fill #3b82f6 stroke none circle 1170,470 1170,492",
  "fill #fde68a stroke #57534e stroke-width 4 circle 260,260 260,330",
  "fill #3b82f6 stroke none roundrectangle 170,340 350,520 60,60",
  "fill none stroke #57534e stroke-width 6 line 380,300 1060,300",
  "fill #57534e stroke none font DejaVu-Sans font-size 34 text 400,280 'Scan the QR code to use your phone'",
]);

draw("check.png", "180x180", "none", [
  "fill #22c55e stroke none circle 90,90 90,4",
  "fill none stroke #ffffff stroke-width 16 stroke-linecap round stroke-linejoin round polyline 50,94 78,122 132,64",
]);

execFileSync("convert", [
  "-size",
  "72x72",
  "gradient:#14b8a6-#facc15",
  "(",
  "-size",
  "72x72",
  "xc:black",
  "-fill",
  "white",
  "-draw",
  "path 'M 36,2 Q 40,32 70,36 Q 40,40 36,70 Q 32,40 2,36 Q 32,32 36,2 Z'",
  ")",
  "-alpha",
  "off",
  "-compose",
  "CopyOpacity",
  "-composite",
  "-strip",
  "-define",
  "png:color-type=6",
  `PNG32:${path.join(out, "1.png")}`,
]);

draw("logo-mono.png", "169x169", "#000000", [
  "fill none stroke #ffffff stroke-width 18 stroke-linecap round path 'M 44,112 A 46,46 0 1 1 125,112'",
]);
