// The length written into a recording of WebKitGTK's recorder, whose header says 0.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { withMp4Duration } from "@/speech/mp4Duration";

// A real recording (fragmented MP4, AAC at 44.1 kHz, a movie time scale of 1800): its samples
// last 784384 / 44100 = 17.786 s.
const recorded = new Uint8Array(readFileSync(path.resolve(__dirname, "../../../tests/e2e/desktop/lengthless.mp4")));

/** The movie header's (mvhd, version 0) time scale and duration, read here on their own. */
function statedLength(bytes: Uint8Array): number {
  const at = Buffer.from(bytes).indexOf("mvhd") + 4;
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  return view.getUint32(at + 16) / view.getUint32(at + 12);
}

describe("withMp4Duration", () => {
  it("writes the samples' length into a header that says 0, and leaves a stated length alone", () => {
    expect(statedLength(recorded)).toBe(0);
    const written = withMp4Duration(recorded)!;
    expect(written.length).toBe(recorded.length);
    expect(statedLength(written)).toBeCloseTo(784384 / 44100, 2);
    expect(statedLength(recorded)).toBe(0);
    expect(withMp4Duration(written)).toBe(written);
  });

  it.each([
    ["a WebM file", Uint8Array.from([0x1a, 0x45, 0xdf, 0xa3, 0x80])],
    ["nothing", new Uint8Array()],
  ])("answers null for %s", (_, bytes) => {
    expect(withMp4Duration(bytes)).toBeNull();
  });

  it("stops at a recording cut mid-fragment", () => {
    const cut = recorded.slice(0, Math.floor(recorded.length / 2));
    const written = withMp4Duration(cut)!;
    expect(statedLength(written)).toBeGreaterThan(0);
    expect(statedLength(written)).toBeLessThan(784384 / 44100);
  });
});
