// The page's one set of workflow listeners, shared by every subscriber.
//
// The five native listeners are registered at most once per page, one after the other in
// a fixed order, and never removed; subscribers come and go in sets kept in the order
// they were added.

import { listen } from "@/bridge/bridge";
import {
  EVENTS,
  type WorkflowCompleteEvent,
  type WorkflowMessageEvent,
  type WorkflowPromptEvent,
  type WorkflowStartedEvent,
  type WorkflowThinkingEvent,
} from "@/bridge/native";

export interface WorkflowSubscriber {
  onThinking(text: string, payload: WorkflowThinkingEvent): void;
  onPrompt(payload: WorkflowPromptEvent): void;
  onMessage(payload: WorkflowMessageEvent): void;
  onComplete(payload: WorkflowCompleteEvent): void;
  onStarted(payload: WorkflowStartedEvent): void;
}

const subscribers: WorkflowSubscriber[] = [];
let registration: Promise<void> | null = null;

function each(call: (subscriber: WorkflowSubscriber) => void): void {
  for (const subscriber of [...subscribers]) {
    if (!subscribers.includes(subscriber)) continue;
    try {
      call(subscriber);
    } catch (failure) {
      console.error("workflow event handler failed:", failure);
    }
  }
}

async function registerListeners(): Promise<void> {
  await listen<WorkflowThinkingEvent>(EVENTS.thinking, ({ payload }) =>
    each((s) => s.onThinking(String(payload?.text ?? ""), payload)),
  );
  await listen<WorkflowPromptEvent>(EVENTS.prompt, ({ payload }) => each((s) => s.onPrompt(payload)));
  await listen<WorkflowMessageEvent>(EVENTS.message, ({ payload }) => each((s) => s.onMessage(payload)));
  await listen<WorkflowCompleteEvent>(EVENTS.complete, ({ payload }) => each((s) => s.onComplete(payload)));
  await listen<WorkflowStartedEvent>(EVENTS.started, ({ payload }) => each((s) => s.onStarted(payload)));
}

/** Resolves once all five listeners are registered (or the registration failed). */
export function workflowListenersReady(): Promise<void> {
  return registration ?? Promise.resolve();
}

export function subscribeWorkflowEvents(subscriber: WorkflowSubscriber): () => void {
  subscribers.push(subscriber);
  registration ??= registerListeners().catch((failure) => {
    // Outside the shell there is nothing to listen to; a later page load tries again.
    console.error("workflow listeners not registered:", failure);
  });
  return () => {
    const index = subscribers.indexOf(subscriber);
    if (index >= 0) subscribers.splice(index, 1);
  };
}
