// The progress card of the overlay window: the workflow's name, the time since the run
// started, the current step and a progress bar, learnt from the workflow events alone.
// The run types nothing until the card tells the native side it is on screen.
// A card opened for a named run follows that run only: the late end of an older run
// must not mark the newer one done and turn its cancel into a close.

import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { listen, type UnlistenFn } from "@/bridge/bridge";
import {
  EVENTS,
  cancelWorkflow,
  overlayReady,
  type WorkflowCompleteEvent,
  type WorkflowNodeEvent,
} from "@/bridge/native";
import { closeCurrentWindow, startWindowDrag } from "@/bridge/shell";
import { cn } from "@/ui/cn";
import { CircleCheckIcon, CircleXIcon, Spinner, XIcon } from "@/ui/Icons";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/Tooltip";
import { createTimerWorker } from "./timerWorker";

export type RunState = "running" | "success" | "error";

export interface OverlayQuery {
  name: string;
  total: number;
  eid: string | null;
  /** The run's start (ms since the epoch), when the native side gave it. */
  started: number | null;
}

/** Reads the overlay's address once; the native side writes the name's spaces as "%20". */
export function parseOverlayQuery(search: string): OverlayQuery {
  const params = new URLSearchParams(search);
  const rawName = params.get("name");
  let name = "Starting workflow...";
  if (rawName !== null) {
    try {
      name = decodeURIComponent(rawName);
    } catch {
      name = rawName;
    }
  }
  const totalText = params.get("total");
  const total = totalText !== null && /^\s*[+-]?\d+\s*$/.test(totalText) ? Number.parseInt(totalText, 10) : 0;
  const startedText = params.get("started");
  const started = startedText !== null && /^\d+$/.test(startedText) ? Number(startedText) : null;
  return { name, total, eid: params.get("eid") || null, started };
}

/** Whether an event belongs to the card's run; a card without an id takes every run's. */
export function isOwnRun(eid: string | null, payload: { execution_id?: unknown } | null | undefined): boolean {
  return eid === null || payload?.execution_id === eid;
}

export function progressPercent(state: RunState, completed: number, total: number): number {
  if (state !== "running") return 100;
  if (total > 0) return Math.min(99, Math.round((completed / total) * 100));
  return 0;
}

export function elapsedText(elapsedMs: number): string {
  const seconds = Math.floor(elapsedMs / 1000);
  const minutes = Math.floor(seconds / 60);
  return minutes > 0 ? `${minutes}m ${seconds % 60}s` : `${seconds}s`;
}

const CLOSE_DELAY_MS = 200;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** Resolves once the card's fade-in has ended and a frame with it has been painted. */
async function cardShown(element: HTMLElement | null): Promise<void> {
  const animations = element && typeof element.getAnimations === "function" ? element.getAnimations() : [];
  await Promise.all(animations.map((animation) => animation.finished.catch(() => undefined)));
  await nextFrame();
  await nextFrame();
}

export function ProgressOverlay({ search = window.location.search }: { search?: string }) {
  const query = useMemo(() => parseOverlayQuery(search), [search]);
  const [step, setStep] = useState("Initializing...");
  const [runState, setRunState] = useState<RunState>("running");
  const [elapsed, setElapsed] = useState(0);
  const [closing, setClosing] = useState(false);
  const [total, setTotal] = useState(query.total);
  const [completed, setCompleted] = useState(0);
  const closeTimer = useRef<number | null>(null);
  const card = useRef<HTMLDivElement>(null);

  useEffect(() => {
    document.body.classList.add("overlay-mode");
    return () => document.body.classList.remove("overlay-mode");
  }, []);

  useEffect(() => {
    const openedAt = query.started ?? Date.now();
    setElapsed(Math.max(0, Date.now() - openedAt));
    let worker: Worker | null = null;
    try {
      worker = createTimerWorker();
      worker.onmessage = (event) => {
        if (event.data === "tick") setElapsed(Math.max(0, Date.now() - openedAt));
      };
      worker.postMessage("start");
    } catch (failure) {
      console.error("overlay timer unavailable:", failure);
    }
    const stopWorker = () => {
      if (!worker) return;
      worker.postMessage("stop");
      worker.terminate();
      worker = null;
    };

    let mounted = true;
    const unlisteners: UnlistenFn[] = [];
    const registered: Promise<unknown>[] = [];
    const register = <T extends { execution_id?: unknown }>(event: string, handler: (payload: T) => void) => {
      registered.push(
        listen<T>(event, ({ payload }) => {
          if (isOwnRun(query.eid, payload)) handler(payload);
        }).then(
          (unlisten) => (mounted ? unlisteners.push(unlisten) : unlisten()),
          (failure) => console.error(`overlay could not listen to ${event}:`, failure),
        ),
      );
    };
    register<WorkflowNodeEvent>(EVENTS.nodeStart, (payload) => {
      setStep(payload.description);
      setCompleted(payload.completed_nodes);
      if (payload.total_nodes > 0) setTotal(payload.total_nodes);
    });
    register<WorkflowNodeEvent>(EVENTS.nodeComplete, (payload) => {
      setCompleted(payload.completed_nodes);
      if (payload.total_nodes > 0) setTotal(payload.total_nodes);
    });
    register<WorkflowCompleteEvent>(EVENTS.complete, (payload) => {
      stopWorker();
      if (payload.success === true) {
        setRunState("success");
        setStep("Completed successfully");
      } else {
        setRunState("error");
        setStep(payload.error ?? "Workflow failed");
      }
    });

    // Ready once it hears the run and its card has faded in, painted.
    const eid = query.eid;
    if (eid) {
      void Promise.all([...registered, cardShown(card.current)]).then(() => {
        if (mounted) overlayReady(eid).catch((failure) => console.error("overlay could not say it is ready:", failure));
      });
    }

    return () => {
      mounted = false;
      stopWorker();
      for (const unlisten of unlisteners.splice(0)) unlisten();
      if (closeTimer.current !== null) window.clearTimeout(closeTimer.current);
    };
  }, [query.eid, query.started]);

  function close() {
    if (closing) return;
    setClosing(true);
    closeTimer.current = window.setTimeout(() => {
      closeCurrentWindow().catch((failure) => console.error("overlay could not close:", failure));
    }, CLOSE_DELAY_MS);
  }

  function onButton() {
    if (runState === "running" && query.eid) {
      cancelWorkflow(query.eid).catch(() => undefined);
    }
    close();
  }

  function onDragStart(event: MouseEvent) {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    startWindowDrag().catch(() => undefined);
  }

  const percent = progressPercent(runState, completed, total);
  const colour = runState === "running" ? "bg-blue-500" : runState === "success" ? "bg-emerald-500" : "bg-red-500";

  return (
    <div data-screen="overlay" className="overlay-root">
      <div
        ref={card}
        data-run-state={runState}
        className={cn("overlay-card flex flex-col gap-2", closing ? "overlay-fade-out" : "overlay-fade-in")}
      >
        <div className="flex items-center gap-2" onMouseDown={onDragStart}>
          {runState === "running" ? (
            <Spinner className="size-4 text-blue-400" />
          ) : runState === "success" ? (
            <CircleCheckIcon className="size-4 text-emerald-400" />
          ) : (
            <CircleXIcon className="size-4 text-red-400" />
          )}
          <span data-part="title" className="min-w-0 flex-1 truncate text-[13px] font-semibold text-white">
            {query.name}
          </span>
          <span data-part="elapsed" className="text-[11px] text-white/50 tabular-nums">
            {elapsedText(elapsed)}
          </span>
          <Tooltip>
            <TooltipTrigger asChild>
              <button
                type="button"
                aria-label={runState === "running" ? "Cancel workflow" : "Close"}
                onClick={onButton}
                className="text-white/40 transition-colors hover:text-white/80"
              >
                <XIcon className="size-3.5" />
              </button>
            </TooltipTrigger>
            <TooltipContent side="left">{runState === "running" ? "Cancel workflow" : "Close"}</TooltipContent>
          </Tooltip>
        </div>
        <div className="flex items-center gap-2" onMouseDown={onDragStart}>
          <div className="overlay-progress-bar">
            <div data-part="fill" className={cn("overlay-progress-fill", colour)} style={{ width: `${percent}%` }} />
          </div>
          <span data-part="percent" className="text-[10px] text-white/40 tabular-nums">{`${percent}%`}</span>
        </div>
        <div
          data-part="step"
          onMouseDown={onDragStart}
          className={cn(
            "truncate text-[11px]",
            runState === "running"
              ? "text-white/60"
              : runState === "success"
                ? "text-emerald-400/80"
                : "text-red-400/80",
          )}
        >
          {step}
        </div>
      </div>
    </div>
  );
}
