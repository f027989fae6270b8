// The progress lines of a workflow run, collected under one header.

import { useEffect, useRef, useState } from "react";
import { ChevronDownIcon, CircleCheckIcon, Spinner } from "@/ui/Icons";
import { cn } from "@/ui/cn";
import { ShimmerText } from "./ShimmerText";

export interface ThinkingMessageProps {
  lines?: string[];
  isActive: boolean;
  startTime?: Date | null;
}

/** The header of an inactive message: the seconds counted, else the number of lines. */
export function thoughtLabel(seconds: number, lineCount: number): string {
  return `Thought for ${seconds > 0 ? seconds : Math.max(1, lineCount)} seconds`;
}

function Dots() {
  return (
    <span className="flex items-center gap-1 py-1" aria-hidden>
      {[0, 150, 300].map((delay) => (
        <span
          key={delay}
          className="chat-dot size-1 rounded-full bg-muted-foreground"
          style={{ animationDelay: `${delay}ms` }}
        />
      ))}
    </span>
  );
}

export function ThinkingMessage({ lines = [], isActive, startTime }: ThinkingMessageProps) {
  const [expanded, setExpanded] = useState(false);
  const [seconds, setSeconds] = useState(0);
  const activeSince = useRef<number | null>(null);

  useEffect(() => {
    if (!isActive) {
      activeSince.current = null;
      return;
    }
    const since = startTime ? startTime.getTime() : Date.now();
    activeSince.current = since;
    const tick = () => setSeconds(Math.max(0, Math.floor((Date.now() - since) / 1000)));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [isActive, startTime]);

  if (lines.length === 0) return null;
  const last = lines[lines.length - 1];

  return (
    <div className="flex flex-col gap-1" data-thinking={isActive ? "active" : "done"}>
      <button
        type="button"
        className="flex items-center gap-2 self-start text-left text-sm"
        aria-expanded={expanded}
        onClick={() => setExpanded((open) => !open)}
      >
        {isActive ? (
          <Spinner className="size-4 text-muted-foreground" />
        ) : (
          <CircleCheckIcon className="size-4 text-muted-foreground" />
        )}
        {isActive ? (
          <ShimmerText text={last} startOnView={false} />
        ) : (
          <span className="text-muted-foreground">{thoughtLabel(seconds, lines.length)}</span>
        )}
        <ChevronDownIcon
          className={cn("size-4 text-muted-foreground transition-transform", expanded && "rotate-180")}
        />
      </button>
      {expanded && (
        <div className="ml-2 flex flex-col gap-1 border-l pl-3 text-sm text-muted-foreground" data-thinking-lines="">
          {lines.map((line, index) =>
            isActive && index === lines.length - 1 ? (
              <ShimmerText key={index} text={line} startOnView={false} />
            ) : (
              <span key={index}>{line}</span>
            ),
          )}
          {isActive && <Dots />}
        </div>
      )}
    </div>
  );
}

export { Dots as BouncingDots };
