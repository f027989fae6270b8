// A text with a light band sweeping across it.

import { useEffect, useRef, type CSSProperties } from "react";
import { cn } from "@/ui/cn";

export interface ShimmerTextProps {
  text: string;
  duration?: number;
  delay?: number;
  repeat?: boolean;
  repeatDelay?: number;
  spread?: number;
  startOnView?: boolean;
  once?: boolean;
  color?: string;
  shimmerColor?: string;
  className?: string;
}

export function ShimmerText({
  text,
  duration = 2,
  delay = 0,
  repeat = true,
  repeatDelay = 0.5,
  spread = 2,
  startOnView = true,
  once = false,
  color,
  shimmerColor,
  className,
}: ShimmerTextProps) {
  const ref = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    const element = ref.current;
    if (!element || typeof element.animate !== "function") return;
    let animation: Animation | null = null;
    const total = (duration + (repeat ? repeatDelay : 0)) * 1000;
    const play = () => {
      if (animation) return;
      // The sweep takes `duration`; the rest of each cycle is the pause between sweeps.
      animation = element.animate(
        [
          { backgroundPosition: "100% 0, 0 0", offset: 0 },
          { backgroundPosition: "0% 0, 0 0", offset: total > 0 ? (duration * 1000) / total : 1 },
          { backgroundPosition: "0% 0, 0 0", offset: 1 },
        ],
        { duration: total, delay: delay * 1000, iterations: repeat ? Infinity : 1, easing: "linear" },
      );
    };
    if (!startOnView || typeof IntersectionObserver === "undefined") {
      play();
      return () => animation?.cancel();
    }
    const observer = new IntersectionObserver((entries) => {
      const visible = entries.some((entry) => entry.isIntersecting);
      if (visible) {
        play();
        if (once) observer.disconnect();
      } else if (!once && animation) {
        animation.cancel();
        animation = null;
      }
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      animation?.cancel();
    };
  }, [duration, delay, repeat, repeatDelay, startOnView, once]);

  const half = text.length * spread;
  const style = {
    "--shimmer-base": color ?? "var(--muted-foreground)",
    "--shimmer-band": shimmerColor ?? "var(--foreground)",
    backgroundImage: `linear-gradient(90deg, transparent calc(50% - ${half}px), var(--shimmer-band), transparent calc(50% + ${half}px)), linear-gradient(var(--shimmer-base), var(--shimmer-base))`,
    backgroundSize: "250% 100%, auto",
    backgroundRepeat: "no-repeat, padding-box",
    backgroundPosition: "100% 0, 0 0",
    WebkitBackgroundClip: "text",
    backgroundClip: "text",
    color: "transparent",
  } as CSSProperties;

  return (
    <span ref={ref} data-shimmer="" className={cn("chat-text-fade-in inline-block", className)} style={style}>
      {text}
    </span>
  );
}
