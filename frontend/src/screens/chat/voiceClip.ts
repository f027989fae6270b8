// The drawing rules of a voice clip: its time text, its bar count and its waveform.

const MODULUS = 2147483647;

/** "m:ss"; "0:00" for a missing, infinite or negative time. */
export function formatClipTime(seconds: number | null | undefined): string {
  if (seconds == null || !Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** Bars of 2 px with 3 px gaps inside 6 px of padding on each side, 24 to 180 of them. */
export function clipBarCount(width: number): number {
  const inner = Math.max(0, width - 12);
  return Math.min(180, Math.max(24, Math.floor((inner + 3) / 5)));
}

/** Bar heights in pixels; the same message id always gives the same waveform. */
export function waveformHeights(messageId: string, barCount: number): number[] {
  let seed = 0;
  for (let i = 0; i < messageId.length; i += 1) {
    seed = (seed + messageId.charCodeAt(i) * (i + 1)) % MODULUS;
  }
  const heights: number[] = [];
  for (let i = 0; i < barCount; i += 1) {
    // Exact in doubles: seed < 2^31 and 48271 < 2^16 keep the product under 2^47.
    seed = (seed * 48271 + i) % MODULUS;
    const level = 0.25 + 0.75 * (seed / MODULUS);
    heights.push(Math.round(4 + 16 * level));
  }
  return heights;
}
