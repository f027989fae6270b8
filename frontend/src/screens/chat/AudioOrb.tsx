// A slowly turning cloud of particles that swells with the microphone level.

import { useEffect, useMemo, useRef } from "react";
import { cn } from "@/ui/cn";
import { levelOf, nextOrbScale, orbParticles } from "./orbMotion";
import "./chat.css";

export interface AudioOrbProps {
  state?: string;
  className?: string;
  analyserNode?: AnalyserNode | null;
  size?: number;
  orbRadius?: number;
  particleCount?: number;
  particleSize?: number;
  muted?: boolean;
}

export function AudioOrb({
  state = "idle",
  className,
  analyserNode = null,
  size = 120,
  orbRadius,
  particleCount = 300,
  particleSize = 2,
  muted = false,
}: AudioOrbProps) {
  const radius = orbRadius ?? Math.round(size * 0.4);
  const particles = useMemo(() => orbParticles(particleCount, muted), [particleCount, muted]);
  const scaler = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const layer = scaler.current;
    if (!layer) return;
    if (state === "idle" || !analyserNode) {
      layer.style.transform = "scale(1)";
      return;
    }
    const bytes = new Uint8Array(analyserNode.fftSize);
    let scale = 1;
    let frame = 0;
    const step = () => {
      analyserNode.getByteTimeDomainData(bytes);
      scale = nextOrbScale(scale, levelOf(bytes));
      // One style write per frame, no re-render.
      layer.style.transform = `scale(${scale.toFixed(4)})`;
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame);
      layer.style.transform = "scale(1)";
    };
  }, [state, analyserNode]);

  return (
    <div
      className={cn("flex items-center justify-center", className)}
      style={{ width: size, height: size }}
      data-orb={muted ? "muted" : "live"}
    >
      <div
        className="flex size-full items-center justify-center"
        style={{ perspective: "1000px", transformStyle: "preserve-3d" }}
      >
        <div className="audio-orb-rotate relative size-0">
          <div
            ref={scaler}
            className="relative size-0"
            style={{ transform: "scale(1)", transformStyle: "preserve-3d" }}
          >
            <div className="relative size-0" style={{ transformStyle: "preserve-3d" }}>
              {particles.map((particle, index) => (
                <span
                  key={index}
                  className="absolute rounded-full transition-colors duration-[250ms]"
                  style={{
                    width: particleSize,
                    height: particleSize,
                    left: -particleSize / 2,
                    top: -particleSize / 2,
                    backgroundColor: particle.color,
                    backfaceVisibility: "hidden",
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
