// The speech service as the page uses it: the streaming address and its query, the
// texts of its closes, the recorder type, and the page's own priced cost event.

import { emit } from "@/bridge/bridge";
import { EVENTS, type CostEvent } from "@/bridge/native";
import { estimateSttCostMicroUsd } from "@/cloud/settings";
import { speechEndpoints } from "@/config";

export const SPEECH_MODEL = "nova-3-medical";

const STREAM_QUERY: readonly (readonly [string, string])[] = [
  ["model", SPEECH_MODEL],
  ["language", "en-NZ"],
  ["interim_results", "true"],
  ["smart_format", "true"],
  ["endpointing", "300"],
  ["vad_events", "true"],
  ["filler_words", "false"],
];

const PRERECORDED_QUERY: readonly (readonly [string, string])[] = [
  ["model", SPEECH_MODEL],
  ["smart_format", "true"],
];

const query = (pairs: readonly (readonly [string, string])[]) =>
  pairs.map(([key, value]) => `${key}=${value}`).join("&");

/** The streaming socket's full address; null when the configured origin is not allowed. */
export function streamingAddress(origin?: string): string | null {
  const endpoints = speechEndpoints(origin);
  return endpoints ? `${endpoints.streamUrl}?${query(STREAM_QUERY)}` : null;
}

/** The pre-recorded endpoint's full address; null when the configured origin is not allowed. */
export function prerecordedAddress(origin?: string): string | null {
  const endpoints = speechEndpoints(origin);
  return endpoints ? `${endpoints.restUrl}?${query(PRERECORDED_QUERY)}` : null;
}

export const SPEECH_ORIGIN_REFUSED = "Speech service address must use https.";

export function closeCodeMessage(code: number): string {
  switch (code) {
    case 1005:
    case 1006:
      return "Voice connection dropped (network, sleep, or app backgrounded). Check your connection and try again.";
    case 1011:
      return "Transcription service error. Try again in a moment.";
    case 1012:
    case 1013:
      return "Voice connection closed by the service. Try again.";
    default:
      return `Voice connection closed unexpectedly (code: ${code}).`;
  }
}

const RECORDER_TYPES = ["audio/webm;codecs=opus", "audio/webm", "audio/ogg;codecs=opus", "audio/mp4"];

export function pickRecorderMimeType(): string {
  if (typeof MediaRecorder === "undefined" || typeof MediaRecorder.isTypeSupported !== "function") return "";
  return RECORDER_TYPES.find((type) => MediaRecorder.isTypeSupported(type)) ?? "";
}

export type SpeechSource = "local" | "phone" | "desktop-prerecorded";

export function speechCostEvent(audioMs: number, appointmentId: string | null, source: SpeechSource): CostEvent {
  return {
    appointmentId,
    service: "stt",
    provider: "deepgram",
    model: SPEECH_MODEL,
    audioMs,
    costMicroUsd: estimateSttCostMicroUsd(SPEECH_MODEL, audioMs),
    metadata: { source },
  };
}

/** Sends a live session's cost through the event channel; a failed emit is ignored. */
export function emitSpeechCost(event: CostEvent): void {
  emit(EVENTS.cost, event).catch(() => undefined);
}
