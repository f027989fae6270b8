// The page's local storage, all keys beginning with "kelm_". Storage may be missing or
// refuse access; then every read gives nothing and every write is skipped.

export const STORAGE_KEYS = {
  // An older version's tokens: read once to move them out, never written.
  accessToken: "kelm_access_token",
  refreshToken: "kelm_refresh_token",
  userSettings: "kelm_user_settings",
  onboardingPrefix: "kelm_onboarding_completed_v1:",
  updateDismissedVersion: "kelm_update_dismissed_version",
} as const;

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Quota or privacy mode: the value lives in memory only.
  }
}

export function removeStorage(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // As above.
  }
}
