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
import { Root } from "@/screens/frame/Root";
import { Toaster } from "@/ui/Toaster";
// Bundled with the page: a start asks no outside host for anything.
import "@fontsource-variable/inter";
import { isTextField } from "@/ui/textField";
import "@/ui/theme.css";

// The page is an application surface, not a document: no browser context menu, except in a text
// field, where the hosts offer only the edit items (a note is pasted with the mouse).
document.addEventListener(
  "contextmenu",
  (event) => {
    if (!isTextField(event.target)) event.preventDefault();
  },
  { capture: true },
);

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
const restoring = restoreSession();
let shown = false;
function showFrame(waiting: boolean): void {
  if (shown) return;
  shown = true;
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <Root />
        <Toaster />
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
