// The overlay window's page: its progress card and nothing of the main window's.

import { StrictMode } from "react";
import type { Root } from "react-dom/client";
import { ProgressOverlay } from "./ProgressOverlay";

export function showOverlayWindow(root: Root): void {
  root.render(
    <StrictMode>
      <ProgressOverlay />
    </StrictMode>,
  );
}
