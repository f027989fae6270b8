import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { queryClient, restoreSession } from "@/cloud/client";
import { Root } from "@/screens/frame/Root";
import { Toaster } from "@/ui/toaster";
// Bundled with the page: a start asks no outside host for anything.
import "@fontsource-variable/inter";
import { isTextField } from "@/ui/text-field";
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

// A sign-in the native side kept is known before the frame decides what to show.
void restoreSession().then(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <Root />
        <Toaster />
      </QueryClientProvider>
    </StrictMode>,
  ),
);
