// The microphone's level as a few bars, read from the analyser once per display frame.

import { useEffect, useRef } from "react";

const MIN_PX = 3;
const MAX_PX = 20;

/** Bar heights in pixels for one frame of byte frequency data. */
export function levelBarHeights(bins: Uint8Array, barCount: number): number[] {
  const bars = Math.max(1, barCount);
  const used = Math.max(1, Math.floor(bins.length * 0.2));
  const perBar = Math.max(1, Math.floor(used / bars));
  const heights: number[] = [];
  for (let bar = 0; bar < bars; bar++) {
    let peak = 0;
    for (let i = bar * perBar; i < (bar + 1) * perBar && i < used; i++) peak = Math.max(peak, bins[i] ?? 0);
    heights.push(MIN_PX + Math.sqrt(peak / 255) * (MAX_PX - MIN_PX));
  }
  return heights;
}

export function AudioLevelBars({
  analyserNode,
  barCount = 3,
}: {
  analyserNode: AnalyserNode | null;
  barCount?: number;
}) {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useEffect(() => {
    if (!analyserNode) return;
    const buffer = new Uint8Array(analyserNode.frequencyBinCount);
    let frame = requestAnimationFrame(function draw() {
      analyserNode.getByteFrequencyData(buffer);
      levelBarHeights(buffer, barCount).forEach((height, i) => {
        const bar = bars.current[i];
        if (bar) bar.style.height = `${height}px`;
      });
      frame = requestAnimationFrame(draw);
    });
    return () => cancelAnimationFrame(frame);
  }, [analyserNode, barCount]);
  return (
    <span data-slot="audio-level-bars" className="flex items-center gap-[3px]" aria-hidden="true">
      {Array.from({ length: Math.max(1, barCount) }, (_, i) => (
        <span
          key={i}
          ref={(element) => {
            bars.current[i] = element;
          }}
          className="w-[3px] rounded-full bg-current transition-[height] duration-75"
          style={{ height: MIN_PX }}
        />
      ))}
    </span>
  );
}
