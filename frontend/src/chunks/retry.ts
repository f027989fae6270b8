// A file of the page fetched after the entry (a chunk) that fails is asked for again a few times,
// each pause longer, then given up: a refused file is never asked for at every render, and the
// user hears of it within a few seconds.

/** The pauses before the second, third and fourth try. */
export const RETRY_PAUSES_MS: readonly number[] = [300, 900, 2000];

export async function loadWithRetry<T>(
  load: () => Promise<T>,
  pauses: readonly number[] = RETRY_PAUSES_MS,
): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await load();
    } catch (failure) {
      if (attempt >= pauses.length) throw failure;
      await new Promise((resolve) => setTimeout(resolve, pauses[attempt]));
    }
  }
}
