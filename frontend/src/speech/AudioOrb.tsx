// A slowly turning cloud of particles that swells with the microphone's level.

import { useEffect, useMemo, useRef } from "react";
import { cn } from "@/ui/cn";

export type AudioOrbState = "idle" | "listening" | "speaking" | "thinking";

export interface AudioOrbProps {
  state?: AudioOrbState | string;
  className?: string;
  analyserNode?: AnalyserNode | null;
  size?: number;
  orbRadius?: number;
  particleCount?: number;
  particleSize?: number;
  muted?: boolean;
}

const CALM = ["#60a5fa", "#38bdf8"] as const;
const MUTED = ["#e11d48", "#f43f5e"] as const;
const QUIET_LEVEL = 0.011;

function fraction(i: number, k: number): number {
  const x = Math.sin(i * 12.9898 + k * 78.233 + k) * 43758.5453;
  return x - Math.floor(x);
}

function channels(hex: string): number[] {
  return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
}

export function orbColour(at: number, muted: boolean): string {
  const [from, to] = (muted ? MUTED : CALM).map(channels) as [number[], number[]];
  const mixed = from.map((start, c) => Math.round(start + (to[c]! - start) * at));
  return `rgb(${mixed.join(" ")})`;
}

/** The scale the orb heads for at a root-mean-square level of the signal. */
export function orbTarget(level: number): number {
  if (level <= QUIET_LEVEL) return 1;
  return 1 + 0.2 * Math.min(1, (level - QUIET_LEVEL) / 0.092) ** 0.52;
}

const KEYFRAMES = "@keyframes audioOrbRotate { to { transform: rotateY(360deg) rotateX(360deg); } }";

export function AudioOrb({
  state = "listening",
  className,
  analyserNode = null,
  size = 120,
  orbRadius,
  particleCount = 300,
  particleSize = 2,
  muted = false,
}: AudioOrbProps) {
  const radius = orbRadius ?? Math.round(size * 0.4);
  const scaler = useRef<HTMLDivElement>(null);
  const still = state === "idle";
  const particles = useMemo(
    () =>
      Array.from({ length: particleCount }, (_, i) => ({
        z: fraction(i, 1) * 360,
        y: fraction(i, 2) * 360,
        at: fraction(i, 3),
      })),
    [particleCount],
  );

  useEffect(() => {
    const layer = scaler.current;
    if (!layer) return;
    layer.style.transform = "scale(1)";
    if (still || !analyserNode) return;
    const bytes = new Uint8Array(analyserNode.fftSize);
    let current = 1;
    let frame = requestAnimationFrame(function step() {
      analyserNode.getByteTimeDomainData(bytes);
      let sum = 0;
      for (const byte of bytes) sum += ((byte - 128) / 128) ** 2;
      const level = Math.sqrt(sum / Math.max(1, bytes.length));
      current += (orbTarget(level) - current) * (level > QUIET_LEVEL ? 0.42 : 0.48);
      layer.style.transform = `scale(${current.toFixed(4)})`;
      frame = requestAnimationFrame(step);
    });
    return () => {
      cancelAnimationFrame(frame);
      layer.style.transform = "scale(1)";
    };
  }, [still, analyserNode]);

  const preserve = { transformStyle: "preserve-3d" } as const;
  return (
    <div
      data-slot="audio-orb"
      data-state={state}
      data-muted={muted || undefined}
      className={cn("flex items-center justify-center", className)}
      style={{ width: size, height: size }}
    >
      <style>{KEYFRAMES}</style>
      <div
        className="relative flex size-full items-center justify-center"
        style={{ ...preserve, perspective: "1000px" }}
      >
        <div
          style={{
            ...preserve,
            width: 0,
            height: 0,
            animation: "audioOrbRotate 30s linear infinite",
            animationPlayState: still ? "paused" : "running",
          }}
        >
          <div ref={scaler} style={{ ...preserve, width: 0, height: 0, transform: "scale(1)" }}>
            <div style={{ ...preserve, width: 0, height: 0 }}>
              {particles.map((particle, i) => (
                <span
                  key={i}
                  className="absolute rounded-full"
                  style={{
                    width: particleSize,
                    height: particleSize,
                    left: -particleSize / 2,
                    top: -particleSize / 2,
                    backfaceVisibility: "hidden",
                    transition: "background-color 0.25s",
                    backgroundColor: orbColour(particle.at, muted),
                    transform: `rotateZ(${-particle.z}deg) rotateY(${particle.y}deg) translateX(${radius}px) rotateZ(${particle.z}deg)`,
                  }}
                />
              ))}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
