import { Suspense, useState, type ReactNode } from "react";
import { ScreenBoundary } from "./ScreenBoundary";

/**
 * A dialog drawn from a chunk of its own, held back until it is first opened (the window's
 * prefetch has its chunk by then); it stays drawn after, for its closing animation. A chunk that
 * cannot be had is said in its place.
 */
export function LaterDialog({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  if (!opened) return null;
  return (
    <ScreenBoundary>
      <Suspense fallback={null}>{children}</Suspense>
    </ScreenBoundary>
  );
}
