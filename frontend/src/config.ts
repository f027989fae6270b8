// Addresses of the outside services are build settings (.env). A host that serves the
// page from loopback for tests may set window.__KELM_SETTINGS__ before the script runs;
// nothing in the product sets it.

export interface PageSettings {
  /** The REST service's origin, without the "/api" path. */
  apiOrigin: string;
  /** The relay service's origin (https, or http on loopback). */
  relayOrigin: string;
  /** The speech service's origin (https, or http on loopback). */
  speechOrigin: string;
  /** The product web site's origin. */
  websiteOrigin: string;
}

declare global {
  interface Window {
    __KELM_SETTINGS__?: Partial<PageSettings>;
  }
}

function trimSlash(origin: string): string {
  return origin.replace(/\/+$/, "");
}

function readSettings(): PageSettings {
  const env = import.meta.env;
  const built: PageSettings = {
    apiOrigin: env.VITE_KELM_API_ORIGIN ?? "https://api.kelm.example",
    relayOrigin: env.VITE_KELM_RELAY_ORIGIN ?? "https://relay.kelm.example",
    speechOrigin: env.VITE_KELM_SPEECH_ORIGIN ?? "https://api.deepgram.com",
    websiteOrigin: env.VITE_KELM_WEBSITE_ORIGIN ?? "https://kelm.example",
  };
  const override = typeof window !== "undefined" ? window.__KELM_SETTINGS__ : undefined;
  const merged = { ...built };
  if (override && typeof override === "object") {
    for (const key of Object.keys(built) as (keyof PageSettings)[]) {
      const value = override[key];
      if (typeof value === "string" && value) merged[key] = value;
    }
  }
  return {
    apiOrigin: trimSlash(merged.apiOrigin),
    relayOrigin: trimSlash(merged.relayOrigin),
    speechOrigin: trimSlash(merged.speechOrigin),
    websiteOrigin: trimSlash(merged.websiteOrigin),
  };
}

export const settings: PageSettings = readSettings();

/** Every REST path is appended to this unchanged, e.g. "/user/me". */
export const API_BASE = `${settings.apiOrigin}/api`;
export const CHAT_BASE = `${API_BASE}/chat`;
export const RELAY_BASE = settings.relayOrigin;

/** The relay's WebSocket address for one session, as the desktop joins it. */
export function relaySocketUrl(sessionId: string): string {
  const wsBase = RELAY_BASE.replace(/^http/, "ws");
  return `${wsBase}/ws?session=${encodeURIComponent(sessionId)}&role=desktop`;
}

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

export interface SpeechEndpoints {
  /** The streaming socket's address, without its query. */
  streamUrl: string;
  /** The pre-recorded endpoint's address, without its query. */
  restUrl: string;
}

/**
 * The speech service's two endpoints. The key travels with every request, so the origin
 * must be https; plain http is accepted for loopback only. Anything else gives null.
 */
export function speechEndpoints(origin: string = settings.speechOrigin): SpeechEndpoints | null {
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return null;
  }
  const secure = url.protocol === "https:";
  if (!secure && !(url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname))) return null;
  const host = url.host;
  return {
    streamUrl: `${secure ? "wss" : "ws"}://${host}/v1/listen`,
    restUrl: `${secure ? "https" : "http"}://${host}/v1/listen`,
  };
}
