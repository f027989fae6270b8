// A screen (or a piece of one) drawn from a chunk of its own. This module imports no screen: each
// folder declares its own later screens with `later`, in its laterScreens.ts.

import { createElement, use, useEffect, useSyncExternalStore, type ComponentType } from "react";
import { loadWithRetry } from "./retry";

/** A chunk that could not be fetched (after its retries), with what it holds in words. */
export class ChunkLoadFailure extends Error {
  constructor(
    readonly what: string,
    cause: unknown,
  ) {
    super(`${what} could not be loaded`, { cause });
    this.name = "ChunkLoadFailure";
  }
}

const failed = new Set<() => void>();

/** Lets every screen whose chunk failed ask for it again at its next draw. */
export function retryFailedChunks(): void {
  for (const forget of [...failed]) forget();
}

/**
 * A component drawn from its chunk: at once once the chunk is in, else held by the nearest Suspense;
 * a chunk that cannot be had goes to the nearest error boundary as a `ChunkLoadFailure`. `what`
 * names the screen for the user ("The appointments list").
 */
export function later<P extends object>(what: string, load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  // The draw's fetch keeps its failure until the user asks again, so a failed chunk is not fetched
  // at every render; a prefetch's failure is not kept, and the draw then tries once more.
  let drawing: Promise<ComponentType<P>> | undefined;
  const waiting = new Set<() => void>();
  const forget = () => {
    drawing = undefined;
    failed.delete(forget);
  };
  const fetch = () =>
    (loading ??= loadWithRetry(load).then(
      (component) => {
        loaded = component;
        for (const wake of [...waiting]) wake();
        return component;
      },
      (failure) => {
        loading = undefined;
        throw new ChunkLoadFailure(what, failure);
      },
    ));
  function Later(props: P) {
    if (loaded) return createElement(loaded, props);
    drawing ??= fetch().catch((failure) => {
      failed.add(forget);
      throw failure;
    });
    return createElement(use(drawing), props);
  }
  const subscribe = (wake: () => void) => {
    waiting.add(wake);
    return () => void waiting.delete(wake);
  };
  return Object.assign(Later, { fetch, loaded: () => loaded, subscribe });
}

export type LaterComponent<P extends object> = ReturnType<typeof later<P>>;

/**
 * The component once its chunk is in, else undefined, for a piece the screen can be drawn without
 * (a tooltip, a menu behind its button): the chunk is asked for once the screen is committed, and
 * one that cannot be had leaves the screen as it is drawn without it.
 */
export function useLoaded<P extends object>(part: LaterComponent<P>): ComponentType<P> | undefined {
  const component = useSyncExternalStore(part.subscribe, part.loaded);
  useEffect(() => {
    if (!part.loaded()) part.fetch().catch((failure) => console.error(failure));
  }, [part]);
  return component;
}
