// The shell's own operations that the page uses besides events: closing its window,
// the updater and the restart. Each is a granted "plugin:…|…" command of the window.

import { invoke } from "./bridge";

declare global {
  interface Window {
    /** Set by a host that tells the page which window it is in. */
    __KELM_WINDOW_LABEL__?: string;
  }
}

export const MAIN_WINDOW = "main";
export const OVERLAY_WINDOW = "progress-overlay";
export const UPDATE_CHECK_TIMEOUT_MS = 25000;

/** The label of the window this page runs in; the overlay is known by its query. */
export function currentWindowLabel(): string {
  const told = typeof window !== "undefined" ? window.__KELM_WINDOW_LABEL__ : undefined;
  if (typeof told === "string" && told) return told;
  const query = typeof window !== "undefined" ? window.location.search : "";
  return new URLSearchParams(query).has("overlay") ? OVERLAY_WINDOW : MAIN_WINDOW;
}

export function closeCurrentWindow(): Promise<void> {
  return invoke<void>("plugin:window|close", { label: currentWindowLabel() });
}

/** An update the shell's updater found; `rid` is the shell's handle for installing it. */
export interface AvailableUpdate {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

/** Asks the updater for a newer release; null when there is none. */
export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  const found = await invoke<AvailableUpdate | null>("plugin:updater|check", {
    timeout: UPDATE_CHECK_TIMEOUT_MS,
  });
  return found && typeof found === "object" && typeof found.version === "string" ? found : null;
}

/** Why the update last started did not happen (told once, at the program's start); null when it did. */
export async function readUpdateNotInstalled(): Promise<string | null> {
  const reason = await invoke<string | null>("plugin:updater|not_installed");
  return typeof reason === "string" && reason ? reason : null;
}

export function downloadAndInstall(update: AvailableUpdate): Promise<void> {
  return invoke<void>("plugin:updater|download_and_install", { rid: update.rid });
}

export function restartProgram(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}

/** Lets the user move the current window by dragging from here (the overlay only). */
export function startWindowDrag(): Promise<void> {
  return invoke<void>("plugin:window|start_dragging", { label: currentWindowLabel() });
}

/** The refresh token the native side keeps in the system's protected store; null when none. */
export async function readKeptRefreshToken(): Promise<string | null> {
  const kept = await invoke<string | null>("plugin:credentials|read");
  return typeof kept === "string" && kept ? kept : null;
}

/**
 * Hands the refresh token to the native store. Answers null when it is stored for the next start,
 * or why it lasts only until Kelm ends.
 */
export async function keepRefreshToken(token: string): Promise<string | null> {
  const kept = await invoke<{ keptUntilExit?: unknown } | null>("plugin:credentials|write", { token });
  const why = kept && typeof kept === "object" ? kept.keptUntilExit : null;
  return typeof why === "string" && why ? why : null;
}

export function forgetRefreshToken(): Promise<void> {
  return invoke<void>("plugin:credentials|clear");
}
