// The page's side of the self-update: when to ask the shell's updater, what to offer and
// what "Update Now" does. Fetching, comparing and verifying the release are the shell's.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { isInDesktopShell } from "@/bridge/bridge";
import {
  UPDATE_CHECK_TIMEOUT_MS,
  checkForUpdate,
  downloadAndInstall as installUpdate,
  readUpdateNotInstalled,
  restartProgram,
  type AvailableUpdate,
} from "@/bridge/shell";
import { queryKeys } from "@/cloud/queryKeys";
import { STORAGE_KEYS, readStorage, writeStorage } from "@/cloud/storage";
import { errorText } from "@/errors";

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;
export const UPDATE_CHECK_TIMED_OUT = "Update check timed out";

/**
 * The updater's answer, or a failure once the time-out has passed: the shell is asked to
 * give up after 25 s, and an answer later than that is not waited for either.
 */
function checkWithin(timeoutMs: number): Promise<AvailableUpdate | null> {
  return new Promise((resolve, reject) => {
    const timer = window.setTimeout(() => reject(new Error(UPDATE_CHECK_TIMED_OUT)), timeoutMs);
    checkForUpdate().then(
      (found) => {
        window.clearTimeout(timer);
        resolve(found);
      },
      (failure) => {
        window.clearTimeout(timer);
        reject(failure instanceof Error ? failure : new Error(errorText(failure)));
      },
    );
  });
}

export async function checkOfferedUpdate(): Promise<AvailableUpdate | null> {
  if (!isInDesktopShell()) return null;
  const result = await checkWithin(UPDATE_CHECK_TIMEOUT_MS);
  console.info({ result });
  if (!result) return null;
  return result.version === readStorage(STORAGE_KEYS.updateDismissedVersion) ? null : result;
}

async function notInstalledReason(): Promise<string | null> {
  if (!isInDesktopShell()) return null;
  try {
    return await readUpdateNotInstalled();
  } catch {
    return null;
  }
}

export interface AppUpdate {
  updateAvailable: boolean;
  /** Why the update installed from here last did not happen, when it did not. */
  notInstalled: string | null;
  latestVersion: string | null;
  isChecking: boolean;
  isInstalling: boolean;
  error: string | null;
  dismiss: () => void;
  downloadAndInstall: () => Promise<void>;
}

export function useAppUpdate(): AppUpdate {
  const client = useQueryClient();
  const check = useQuery<AvailableUpdate | null>({
    queryKey: queryKeys.appUpdate,
    queryFn: checkOfferedUpdate,
    refetchInterval: UPDATE_CHECK_INTERVAL_MS,
    refetchOnWindowFocus: true,
  });
  const notInstalled = useQuery<string | null>({
    queryKey: queryKeys.appUpdateNotInstalled,
    queryFn: notInstalledReason,
    staleTime: Infinity,
    retry: false,
  });
  const [isInstalling, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const offered = check.data ?? null;

  function dismiss() {
    if (!offered) return;
    writeStorage(STORAGE_KEYS.updateDismissedVersion, offered.version);
    client.setQueryData(queryKeys.appUpdate, null);
  }

  async function downloadAndInstall() {
    if (!offered) return;
    setInstalling(true);
    setInstallError(null);
    try {
      await installUpdate(offered);
      await restartProgram();
    } catch (failure) {
      setInstallError(errorText(failure));
    } finally {
      setInstalling(false);
    }
  }

  return {
    updateAvailable: offered !== null,
    notInstalled: notInstalled.data ?? null,
    latestVersion: offered?.version ?? null,
    isChecking: check.isPending && check.fetchStatus === "fetching",
    isInstalling,
    error: check.error ? errorText(check.error) : installError,
    dismiss,
    downloadAndInstall,
  };
}
