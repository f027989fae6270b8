// The per-user "onboarding finished" flag. It outlives sign-out; every screen that
// shows it hears about a change at once through one page-wide listener set.

import { useCallback, useSyncExternalStore } from "react";
import { STORAGE_KEYS, readStorage, writeStorage } from "@/cloud/storage";

const listeners = new Set<() => void>();

export function isOnboardingCompleted(userId: string | null | undefined): boolean {
  if (!userId) return false;
  return readStorage(STORAGE_KEYS.onboardingPrefix + userId) === "true";
}

export function markOnboardingCompleted(userId: string): void {
  writeStorage(STORAGE_KEYS.onboardingPrefix + userId, "true");
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useOnboardingCompleted(userId: string | null | undefined): boolean {
  const read = useCallback(() => isOnboardingCompleted(userId), [userId]);
  return useSyncExternalStore(subscribe, read, read);
}
