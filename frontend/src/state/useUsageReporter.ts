// Usage and cost reporting: one usage record per finished run, cost events in batches.

import { useEffect } from "react";
import { listen, type UnlistenFn } from "@/bridge/bridge";
import { EVENTS, type CostEvent, type WorkflowCompleteEvent } from "@/bridge/native";
import { getAccessToken } from "@/cloud/client";
import { postCostEvents, postUsageBatch, usageBatchFromCompletion } from "@/cloud/endpoints";

export const COST_BATCH_SIZE = 100;
export const FIRST_FLUSH_DELAY_MS = 1500;

/** The reporter's rules without React: started on mount, stopped on unmount. */
export class UsageReporter {
  private queue: CostEvent[] = [];
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisteners: UnlistenFn[] = [];
  private stopped = false;

  start(): void {
    this.register(EVENTS.complete, (payload) => this.onComplete(payload as WorkflowCompleteEvent));
    this.register(EVENTS.cost, (payload) => this.onCost(payload as CostEvent));
  }

  private register(event: string, handler: (payload: unknown) => void): void {
    listen(event, ({ payload }) => handler(payload)).then(
      (unlisten) => {
        // A registration that finishes after the unmount is undone at once.
        if (this.stopped) unlisten();
        else this.unlisteners.push(unlisten);
      },
      (failure) => console.error(`usage listener of ${event} not registered:`, failure),
    );
  }

  onComplete(payload: WorkflowCompleteEvent): void {
    if (!getAccessToken() || !payload) return;
    void postUsageBatch(usageBatchFromCompletion(payload));
  }

  onCost(payload: CostEvent): void {
    this.queue.push(payload);
    if (this.flushTimer === null) this.flushTimer = setTimeout(() => this.flush(), FIRST_FLUSH_DELAY_MS);
  }

  private flush(): void {
    this.flushTimer = null;
    if (this.queue.length === 0) return;
    if (!getAccessToken()) {
      this.queue = [];
      return;
    }
    const batch = this.queue.slice(0, COST_BATCH_SIZE);
    this.queue = this.queue.slice(COST_BATCH_SIZE);
    void postCostEvents(batch);
    if (this.queue.length > 0) this.flushTimer = setTimeout(() => this.flush(), 0);
  }

  stop(): void {
    this.stopped = true;
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    const left = this.queue;
    this.queue = [];
    if (left.length === 0 || !getAccessToken()) return;
    // The service takes at most a hundred events per request, also at the end.
    for (let i = 0; i < left.length; i += COST_BATCH_SIZE) void postCostEvents(left.slice(i, i + COST_BATCH_SIZE));
  }
}

export function useUsageReporter(): void {
  useEffect(() => {
    const reporter = new UsageReporter();
    reporter.start();
    return () => reporter.stop();
  }, []);
}
