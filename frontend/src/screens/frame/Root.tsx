// What the page shows: the overlay window gets only its progress card, the main window
// the gate of the application.

import { useMemo } from "react";
import { ProgressOverlay } from "@/screens/overlay/ProgressOverlay";
import { AppGate } from "./AppGate";

export function isOverlayAddress(search: string): boolean {
  return new URLSearchParams(search).has("overlay");
}

export function Root() {
  const overlay = useMemo(() => isOverlayAddress(window.location.search), []);
  return overlay ? <ProgressOverlay /> : <AppGate />;
}
