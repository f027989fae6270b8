// The main window's page: the gate of the application, drawn once a sign-in the native side kept
// is known.

import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { toast } from "sonner";
import {
  KEPT_SIGN_IN_WAIT_MS,
  KEYRING_WAIT_TEXT,
  KEYRING_WAIT_TITLE,
  queryClient,
  restoreSession,
} from "@/cloud/client";
import { Toaster } from "@/ui/Toaster";
import { AppGate } from "./AppGate";
import { FirstDrawn } from "./FirstDrawn";
import { ScreenBoundary } from "./ScreenBoundary";

/** Says what the page waits for while the kept sign-in is still being read. */
function KeptSignInWait({ until }: { until: Promise<void> }) {
  useEffect(() => {
    const id = toast.loading(KEYRING_WAIT_TITLE, { description: KEYRING_WAIT_TEXT });
    void until.then(() => toast.dismiss(id));
    return () => {
      toast.dismiss(id);
    };
  }, [until]);
  return null;
}

// A sign-in the native side kept is known before the frame decides what to show. A keyring that
// waits to be unlocked (or does not answer) must not leave the window blank: past a short wait the
// frame shows, saying what it waits for, until the read settles.
export function showMainWindow(element: HTMLElement): void {
  const root = createRoot(element);
  const restoring = restoreSession();
  let shown = false;
  function showFrame(waiting: boolean): void {
    if (shown) return;
    shown = true;
    root.render(
      <StrictMode>
        <QueryClientProvider client={queryClient}>
          <ScreenBoundary whole>
            <AppGate />
          </ScreenBoundary>
          <Toaster />
          <FirstDrawn />
          {waiting && <KeptSignInWait until={restoring} />}
        </QueryClientProvider>
      </StrictMode>,
    );
  }

  const waitNotice = window.setTimeout(() => showFrame(true), KEPT_SIGN_IN_WAIT_MS);
  void restoring.then(() => {
    window.clearTimeout(waitNotice);
    showFrame(false);
  });
}
