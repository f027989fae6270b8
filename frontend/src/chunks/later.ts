// A screen (or a piece of one) drawn from a chunk of its own. This module imports no screen: each
// folder declares its own later screens with `later`, in its laterScreens.ts.

import { createElement, use, type ComponentType } from "react";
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
  const forget = () => {
    drawing = undefined;
    failed.delete(forget);
  };
  const fetch = () =>
    (loading ??= loadWithRetry(load).then(
      (component) => (loaded = component),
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
  return Object.assign(Later, { fetch });
}
