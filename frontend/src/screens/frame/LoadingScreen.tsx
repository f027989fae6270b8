import { useEffect, useState } from "react";
import { cn } from "@/ui/cn";

/** How long a screen's chunk may take before its place says it is loading: a quick one shows nothing. */
export const PANE_LOADING_DELAY_MS = 400;

/** "Loading..." filling the window, or with `pane` the place of a screen whose chunk is on its way. */
export function LoadingScreen({ pane = false }: { pane?: boolean }) {
  const [shown, setShown] = useState(!pane);
  useEffect(() => {
    if (shown) return;
    const timer = setTimeout(() => setShown(true), PANE_LOADING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [shown]);
  if (!shown) return null;
  return (
    <div
      role="status"
      data-screen={pane ? undefined : "loading"}
      data-loading={pane ? "pane" : undefined}
      className={cn("flex w-full flex-col items-center justify-center gap-3 bg-white", pane ? "h-full" : "h-svh")}
    >
      <div className="size-8 animate-spin rounded-full border-2 border-blue-500 border-t-transparent" />
      <p className="text-sm text-muted-foreground">Loading...</p>
    </div>
  );
}
