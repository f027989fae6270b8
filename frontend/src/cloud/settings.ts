// The user's settings: the perio jaw layout, kept in the cloud, in the query cache and
// in a local copy so that a perio run knows the layout at once.
//
// Every record that comes in, from the local copy or from the service, is read field by
// field: a field with a value outside its choices takes its default, so a damaged
// record can never hand `start_workflow` a layout that EXACT does not have.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { apiFetch, useHasSession } from "./client";
import { queryKeys } from "./queryKeys";
import { STORAGE_KEYS, readStorage, writeStorage } from "./storage";
import type { PerioJawLayout } from "@/bridge/native";
import { errorText } from "@/errors";

export type UpperTopLocation = "buccal" | "palatal";
export type LowerTopLocation = "lingual" | "buccal";

export interface UserSettings {
  perioUpperTopLocation: UpperTopLocation;
  perioLowerTopLocation: LowerTopLocation;
  schemaVersion: number;
}

export type UserSettingsChange = Partial<Pick<UserSettings, "perioUpperTopLocation" | "perioLowerTopLocation">>;

export const DEFAULT_USER_SETTINGS: Readonly<UserSettings> = Object.freeze({
  perioUpperTopLocation: "buccal",
  perioLowerTopLocation: "buccal",
  schemaVersion: 1,
});

const UPPER_CHOICES: readonly string[] = ["buccal", "palatal"];
const LOWER_CHOICES: readonly string[] = ["lingual", "buccal"];

/** Lays a record of unknown shape over the defaults, keeping only valid field values. */
export function normalizeUserSettings(value: unknown): UserSettings {
  const record = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const upper = record.perioUpperTopLocation;
  const lower = record.perioLowerTopLocation;
  const version = record.schemaVersion;
  return {
    perioUpperTopLocation:
      typeof upper === "string" && UPPER_CHOICES.includes(upper)
        ? (upper as UpperTopLocation)
        : DEFAULT_USER_SETTINGS.perioUpperTopLocation,
    perioLowerTopLocation:
      typeof lower === "string" && LOWER_CHOICES.includes(lower)
        ? (lower as LowerTopLocation)
        : DEFAULT_USER_SETTINGS.perioLowerTopLocation,
    schemaVersion:
      typeof version === "number" && Number.isFinite(version) ? version : DEFAULT_USER_SETTINGS.schemaVersion,
  };
}

export function readCachedUserSettings(): UserSettings | null {
  const text = readStorage(STORAGE_KEYS.userSettings);
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  return normalizeUserSettings(parsed);
}

export function writeCachedUserSettings(settings: UserSettings): void {
  writeStorage(STORAGE_KEYS.userSettings, JSON.stringify(settings));
}

export function getUserSettingsSnapshot(): UserSettings {
  return readCachedUserSettings() ?? { ...DEFAULT_USER_SETTINGS };
}

/** The layout a perio run carries, from the settings in effect right now. */
export function perioLayoutFromSettings(settings: UserSettings = getUserSettingsSnapshot()): PerioJawLayout {
  const valid = normalizeUserSettings(settings);
  return { upperTop: valid.perioUpperTopLocation, lowerTop: valid.perioLowerTopLocation };
}

export async function getUserSettings(): Promise<UserSettings> {
  return normalizeUserSettings(await apiFetch("/user/settings"));
}

/** The record the service answers, or null when it answers none (empty, 204). */
export async function patchUserSettings(change: UserSettingsChange): Promise<UserSettings | null> {
  const answer = await apiFetch("/user/settings", { method: "PATCH", body: change });
  return answer && typeof answer === "object" && !Array.isArray(answer) ? normalizeUserSettings(answer) : null;
}

export function useUserSettings() {
  const enabled = useHasSession();
  return useQuery<UserSettings | null>({
    queryKey: queryKeys.userSettings,
    queryFn: async () => {
      const settings = await getUserSettings();
      writeCachedUserSettings(settings);
      return settings;
    },
    enabled,
    initialData: () => readCachedUserSettings() ?? undefined,
    placeholderData: { ...DEFAULT_USER_SETTINGS },
    staleTime: Infinity,
  });
}

interface UpdateContext {
  previous: UserSettings | null | undefined;
}

export function useUpdateUserSettings() {
  const client = useQueryClient();
  return useMutation<UserSettings | null, Error, UserSettingsChange, UpdateContext>({
    mutationFn: (change) => patchUserSettings(change),
    onMutate: async (change) => {
      await client.cancelQueries({ queryKey: queryKeys.userSettings });
      const previous = client.getQueryData<UserSettings | null>(queryKeys.userSettings);
      const next = normalizeUserSettings({ ...(previous ?? DEFAULT_USER_SETTINGS), ...change });
      client.setQueryData(queryKeys.userSettings, next);
      writeCachedUserSettings(next);
      return { previous };
    },
    onSuccess: (answered, change, context) => {
      // Without a record in the answer, the change as sent is what the service keeps.
      const saved = answered ?? normalizeUserSettings({ ...(context?.previous ?? DEFAULT_USER_SETTINGS), ...change });
      client.setQueryData(queryKeys.userSettings, saved);
      writeCachedUserSettings(saved);
      const layout = "perioUpperTopLocation" in change || "perioLowerTopLocation" in change;
      toast(layout ? "Layout saved" : "Settings saved");
    },
    onError: (failure, _change, context) => {
      const previous = context?.previous;
      if (previous) {
        client.setQueryData(queryKeys.userSettings, previous);
        writeCachedUserSettings(previous);
      }
      toast.error(errorText(failure) || "Failed to save settings");
    },
  });
}

const STT_PRICE_PER_MINUTE_USD: Readonly<Record<string, number>> = { "nova-3-medical": 0.0048 };

/** The cost of `audioMs` of speech in integer micro-dollars. */
export function estimateSttCostMicroUsd(model: string, audioMs: number): number {
  const perMinute = STT_PRICE_PER_MINUTE_USD[model];
  if (perMinute === undefined) return 0;
  const dollars = (audioMs / 60_000) * perMinute;
  if (!Number.isFinite(dollars) || dollars <= 0) return 0;
  return Math.max(0, Math.floor(dollars * 1_000_000 + 0.5));
}
