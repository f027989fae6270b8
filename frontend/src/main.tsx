import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { queryClient } from "@/cloud/client";
import { Root } from "@/screens/frame/Root";
import { Toaster } from "@/ui/toaster";
import "@/ui/theme.css";

// The page is an application surface, not a document: no browser context menu anywhere.
document.addEventListener("contextmenu", (event) => event.preventDefault(), { capture: true });

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <Root />
      <Toaster />
    </QueryClientProvider>
  </StrictMode>,
);
