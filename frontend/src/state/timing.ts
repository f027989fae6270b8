// The page's waits: always its own timer, never a blocking loop.
export function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
