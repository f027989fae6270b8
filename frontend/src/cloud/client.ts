// The cloud client: the one REST request function with its bearer token, the one
// shared renewal of an expired access token, sign-out, the machine fingerprint and the
// page's query cache.
//
// Rules:
// - the access token lives in a page-wide variable only; the refresh token is kept by the
//   native side in the system's protected store (read once when the page starts, mirrored
//   in a variable) and never in any page storage;
// - tokens an older version left in local storage are moved over once when the main
//   window's page loads, and their keys removed;
// - any number of requests that meet a 401 while a renewal is in flight share it: one
//   refresh request, then each is repeated once with the new token;
// - a renewal fails when the refresh answer is not a success or carries no access
//   token; it signs out only when the refresh request itself was answered 401;
// - a renewed request answered 401 again, or a 401 with a token and nothing to renew
//   it with, signs out;
// - paths containing "/auth/" never start a renewal;
// - a success with an empty body (204 among them) reads as null;
// - every request, the renewal's too, has its bound (bounded.ts), past which it fails as a
//   dropped connection does.

import { QueryClient } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { toast } from "sonner";
import { API_BASE, RELAY_BASE } from "@/config";
import { isInDesktopShell } from "@/bridge/bridge";
import { getMachineFingerprintFromHost } from "@/bridge/native";
import {
  MAIN_WINDOW,
  currentWindowLabel,
  forgetRefreshToken,
  keepRefreshToken,
  readKeptRefreshToken,
} from "@/bridge/shell";
import { errorText } from "@/errors";
import { readAnswerJson, readAnswerText } from "./answerBody";
import { CLOUD_SERVICE, RELAY_SERVICE, boundedFetch } from "./bounded";
import { STORAGE_KEYS, readStorage, removeStorage } from "./storage";
import { queryKeys } from "./queryKeys";
import type { RelaySession } from "./records";

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { staleTime: 300_000, retry: 1, refetchOnWindowFocus: false },
    mutations: { retry: false },
  },
});

/** A failed request: the service's `error` text, "HTTP {status}", or "Request failed". */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

/** Tokens of an older version's local storage, taken out of it (the main window's page only). */
function takeLegacyTokens(): { access: string | null; refresh: string | null } {
  if (currentWindowLabel() !== MAIN_WINDOW) return { access: null, refresh: null };
  const access = readStorage(STORAGE_KEYS.accessToken) || null;
  const refresh = readStorage(STORAGE_KEYS.refreshToken) || null;
  removeStorage(STORAGE_KEYS.accessToken);
  removeStorage(STORAGE_KEYS.refreshToken);
  return { access, refresh };
}

const legacy = takeLegacyTokens();
let accessToken: string | null = legacy.access;
let refreshToken: string | null = legacy.refresh;
// The native store's calls, one after another, so a sign-out after a sign-in clears last.
let keeping: Promise<void> = Promise.resolve();
let restored: Promise<void> | null = null;
let renewalInFlight = false;
let waiting: ((token: string) => void)[] = [];
let fingerprint: Promise<string> | null = null;
let untilExitSaid = false;
// Why the sign-in kept on this computer could not be read (a locked or silent keyring); null once
// it was read, or when the user chose to sign in again.
let keptSignInUnread: string | null = null;
const sessionListeners = new Set<() => void>();

function notifySession(): void {
  for (const listener of [...sessionListeners]) listener();
}

export function getAccessToken(): string | null {
  return accessToken;
}

export function setAccessToken(token: string | null | undefined): void {
  accessToken = token ? token : null;
  notifySession();
}

/** Queues one call of the native store; the queue goes on after a failure, which the call's promise carries. */
function keep(call: () => Promise<void>): Promise<void> {
  const done = keeping.then(call);
  keeping = done.catch(() => undefined);
  return done;
}

export const KEPT_UNTIL_EXIT_TITLE = "You will need to sign in again the next time Kelm starts";

/** Says, once per page, that the sign-in could not be saved on this computer, and why. */
function sayKeptUntilExit(why: string): void {
  if (untilExitSaid) return;
  untilExitSaid = true;
  toast.warning(KEPT_UNTIL_EXIT_TITLE, {
    description: `This sign-in lasts until Kelm ends: it could not be saved on this computer (${why}).`,
    duration: Infinity,
    closeButton: true,
  });
}

/**
 * Keeps a refresh token natively. A store that refuses it, or keeps it only in the native side's
 * memory, leaves a sign-in that ends with Kelm, which the page says.
 */
function keepSaying(token: string): void {
  void keep(async () => {
    const why = await keepRefreshToken(token);
    if (why) sayKeptUntilExit(why);
  }).catch((failure: unknown) => {
    if (isInDesktopShell()) sayKeptUntilExit(errorText(failure));
  });
}

if (legacy.refresh) keepSaying(legacy.refresh);

/** How long the page waits for the kept sign-in before it shows its frame and says what it waits for. */
export const KEPT_SIGN_IN_WAIT_MS = 2000;
export const KEYRING_WAIT_TITLE = "Waiting for the system keyring";
export const KEYRING_WAIT_TEXT =
  "Kelm is opening the sign-in saved on this computer. If the keyring asks for its password, unlock it to continue.";

/**
 * Reads the kept refresh token once per page, after any pending move of an older version's
 * token; the page renders its frame after this, so a kept sign-in shows no sign-in screen. A
 * token that arrives after the frame showed still signs in, unless a sign-in came first.
 */
export function restoreSession(): Promise<void> {
  restored ??= keeping.then(async () => {
    if (refreshToken || currentWindowLabel() !== MAIN_WINDOW) return;
    try {
      const kept = await readKeptRefreshToken();
      keptSignInUnread = null;
      if (kept && !refreshToken) refreshToken = kept;
      notifySession();
    } catch (failure) {
      // A keyring that is locked or does not answer may still keep a sign-in: that is no
      // "signed out". Outside the desktop shell nothing is kept.
      if (isInDesktopShell()) {
        keptSignInUnread = errorText(failure);
        notifySession();
      }
    }
  });
  return restored;
}

/** Reads the kept sign-in again, as after the user unlocked the keyring. */
export function retryKeptSignIn(): Promise<void> {
  restored = null;
  return restoreSession();
}

/** Goes on without the kept sign-in that could not be read: a new sign-in will replace it. */
export function setAsideKeptSignIn(): void {
  keptSignInUnread = null;
  notifySession();
}

function getKeptSignInUnread(): string | null {
  return keptSignInUnread;
}

/** Why the kept sign-in could not be read, while that stands; null otherwise. */
export function useKeptSignInUnread(): string | null {
  return useSyncExternalStore(subscribeSession, getKeptSignInUnread, getKeptSignInUnread);
}

export function getStoredRefreshToken(): string | null {
  return refreshToken;
}

export function storeRefreshToken(token: string): void {
  refreshToken = token;
  keepSaying(token);
  notifySession();
}

/** An access token or a stored refresh token exists: requests may be authorised. */
export function hasSession(): boolean {
  return Boolean(accessToken) || Boolean(getStoredRefreshToken());
}

function subscribeSession(listener: () => void): () => void {
  sessionListeners.add(listener);
  return () => sessionListeners.delete(listener);
}

/** Re-renders when the tokens change, so queries enabled by them follow at once. */
export function useHasSession(): boolean {
  return useSyncExternalStore(subscribeSession, hasSession, hasSession);
}

/**
 * Drops both tokens from the page at once. Settles when the native store has forgotten the kept
 * one; fails with the store's text when it could not, so that sign-in may come back at the next
 * start. Outside the desktop shell nothing is kept.
 */
export function signOut(): Promise<void> {
  setAccessToken(null);
  refreshToken = null;
  const forgotten = keep(forgetRefreshToken).catch((failure: unknown) => {
    if (isInDesktopShell()) throw failure;
  });
  removeStorage(STORAGE_KEYS.refreshToken);
  removeStorage(STORAGE_KEYS.userSettings);
  queryClient.setQueryData(queryKeys.me, null);
  queryClient.setQueryData(queryKeys.userSettings, null);
  void queryClient.invalidateQueries({ queryKey: queryKeys.user });
  notifySession();
  return forgotten;
}

/** A sign-out the service asked for by refusing the tokens: what it refused signs no one in again. */
function signOutRefused(): void {
  void signOut().catch(() => undefined);
}

export const ZERO_FINGERPRINT = "0".repeat(64);
export const FINGERPRINT_UNREADABLE = "the machine fingerprint could not be read";

/**
 * The native fingerprint, fetched once per page life. A failed call is not kept, so the next
 * sign-in asks again; no sign-in goes out with a stand-in fingerprint, which would make every
 * machine in that state look like one device.
 */
export function getMachineFingerprint(): Promise<string> {
  fingerprint ??= getMachineFingerprintFromHost().then(
    (text) => {
      if (typeof text === "string" && text && text !== ZERO_FINGERPRINT) return text;
      throw new Error(FINGERPRINT_UNREADABLE);
    },
    () => {
      throw new Error(FINGERPRINT_UNREADABLE);
    },
  );
  const asked = fingerprint;
  asked.catch(() => {
    if (fingerprint === asked) fingerprint = null;
  });
  return asked;
}

export interface ApiFetchOptions {
  method?: string;
  body?: unknown;
}

/** An answer read within its request's bound: its status, and what the request gives or throws. */
interface Answered<T> {
  status: number;
  outcome(): T;
}

function send<T>(path: string, method: string, body: unknown, token: string | null): Promise<Answered<T>> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const init = { method, headers, body: body === undefined ? undefined : JSON.stringify(body) };
  return boundedFetch(CLOUD_SERVICE, API_BASE + path, init, async (answer) => {
    try {
      const value = answer.ok ? await readSuccess<T>(answer) : await readFailure(answer);
      return { status: answer.status, outcome: () => value };
    } catch (failure) {
      return {
        status: answer.status,
        outcome: () => {
          throw failure;
        },
      };
    }
  });
}

function settleWaiting(token: string): void {
  const resumed = waiting;
  waiting = [];
  renewalInFlight = false;
  for (const resume of resumed) resume(token);
}

async function renew(refreshToken: string): Promise<void> {
  let status = 0;
  try {
    const machineFingerprint = await getMachineFingerprint();
    const init = {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refreshToken, machineFingerprint }),
    };
    const answer = await boundedFetch(CLOUD_SERVICE, `${API_BASE}/auth/refresh`, init, async (answer) => ({
      ok: answer.ok,
      status: answer.status,
      data: answer.ok ? await readAnswerJson(answer) : null,
    }));
    status = answer.status;
    if (answer.ok) {
      const token = (answer.data as { accessToken?: unknown } | null)?.accessToken;
      if (typeof token === "string" && token) {
        setAccessToken(token);
        settleWaiting(token);
        return;
      }
    }
  } catch {
    // A network failure, no answer within the bound or an unreadable body: a failed renewal like
    // any other.
  }
  settleWaiting("");
  if (status === 401) signOutRefused();
}

/** The failure of an answer that is not a success, with the service's texts. */
export async function readFailure(answer: Response): Promise<never> {
  let data: unknown;
  try {
    data = await readAnswerJson(answer);
  } catch {
    data = { error: "Request failed" };
  }
  const error = data && typeof data === "object" ? (data as { error?: unknown }).error : undefined;
  throw new ApiError(typeof error === "string" && error ? error : `HTTP ${answer.status}`, answer.status);
}

/** The JSON body of a success; an empty body (204 among them) reads as null. */
export async function readSuccess<T>(answer: Response): Promise<T> {
  if (answer.status === 204) return null as T;
  const text = await readAnswerText(answer);
  if (!text.trim()) return null as T;
  return JSON.parse(text) as T;
}

/** One request to the API base address followed by `path`; the answer's JSON body. */
export async function apiFetch<T = unknown>(path: string, options: ApiFetchOptions = {}): Promise<T> {
  const method = options.method ?? "GET";
  const token = accessToken;
  let answer = await send<T>(path, method, options.body, token);

  if (answer.status === 401 && !path.includes("/auth/")) {
    let lastToken = token;
    let renewalFailed = false;
    const refreshToken = getStoredRefreshToken();
    if (refreshToken) {
      const renewed = new Promise<string>((resume) => waiting.push(resume));
      if (!renewalInFlight) {
        renewalInFlight = true;
        void renew(refreshToken);
      }
      const newToken = await renewed;
      if (newToken) {
        answer = await send<T>(path, method, options.body, newToken);
        lastToken = newToken;
      } else {
        renewalFailed = true;
      }
    }
    if (answer.status === 401 && !renewalFailed && lastToken) signOutRefused();
  }

  return answer.outcome();
}

/** A relay session for the sign-in socket; outside apiFetch, so no token goes with it. */
export async function createRelaySession(): Promise<RelaySession> {
  const init = { method: "POST", headers: { "Content-Type": "application/json" } };
  const data = await boundedFetch(RELAY_SERVICE, `${RELAY_BASE}/api/sessions`, init, async (answer) => {
    if (!answer.ok) throw new Error("Failed to create relay session");
    return (await readAnswerJson(answer)) as Partial<RelaySession> | null;
  });
  if (!data || typeof data.sessionId !== "string" || !data.sessionId) {
    throw new Error("Failed to create relay session");
  }
  return { sessionId: data.sessionId, url: typeof data.url === "string" ? data.url : "" };
}
