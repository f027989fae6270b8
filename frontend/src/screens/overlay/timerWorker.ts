// The overlay's clock runs in a classic worker, so that it keeps ticking while the
// small overlay window is throttled in the background.
export function createTimerWorker(): Worker {
  return new Worker(new URL("./timer.worker.js", import.meta.url), { type: "classic" });
}
