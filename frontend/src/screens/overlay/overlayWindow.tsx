// The overlay window's page: its progress card and nothing of the main window's.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { FirstDrawn } from "@/screens/frame/FirstDrawn";
import { ProgressOverlay } from "./ProgressOverlay";

export function showOverlayWindow(element: HTMLElement): void {
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <ProgressOverlay />
      <FirstDrawn />
    </StrictMode>,
  );
}
