// Transcription of a finished recording: uploaded to the object store, fetched from there
// by the speech service itself. Never fails: the caller gets its fallback text instead.

import { getDeepgramKey } from "@/bridge/native";
import { readAnswerJson, readAnswerText } from "@/cloud/answerBody";
import {
  appointmentAudioExtension,
  getAudioDownloadUrl,
  getAudioUploadUrl,
  postCostEvents,
  putAppointmentTranscript,
  uploadToPresignedUrl,
} from "@/cloud/endpoints";
import { SPEECH_ORIGIN_REFUSED, prerecordedAddress, speechCostEvent } from "./speechService";

export const PRERECORDED_KEY_MISSING = "Deepgram API key not found";

interface PrerecordedAnswer {
  results?: { channels?: { alternatives?: { transcript?: string }[] }[] };
  metadata?: { duration?: number };
}

export async function transcribePrerecordedAudio(
  appointmentId: string,
  recording: Blob,
  mimeType: string | null | undefined,
  prefix: string | undefined,
  kind: string,
  fallback: string,
): Promise<string> {
  try {
    const type = mimeType || recording.type || "audio/webm";
    const upload = await getAudioUploadUrl(appointmentId, appointmentAudioExtension(type), type, prefix);
    await uploadToPresignedUrl(upload.url, recording, upload.contentType);
    const download = await getAudioDownloadUrl(appointmentId, upload.s3Key);
    const key = await getDeepgramKey();
    if (!key) throw new Error(PRERECORDED_KEY_MISSING);
    const address = prerecordedAddress();
    if (!address) throw new Error(SPEECH_ORIGIN_REFUSED);
    const answer = await fetch(address, {
      method: "POST",
      headers: { Authorization: `Token ${key}`, "Content-Type": "application/json" },
      body: JSON.stringify({ url: download.url }),
    });
    if (!answer.ok) {
      console.error(`Deepgram API failed (${answer.status}):`, await readAnswerText(answer).catch(() => ""));
      return fallback;
    }
    const data = (await readAnswerJson(answer)) as PrerecordedAnswer | null;
    const transcript = data?.results?.channels?.[0]?.alternatives?.[0]?.transcript ?? "";
    if (typeof transcript !== "string" || !transcript) return fallback;
    // The transcript is paid for and in hand: a failed save must not throw it away.
    try {
      await putAppointmentTranscript(appointmentId, kind, transcript);
    } catch (failure) {
      console.error("Failed to store pre-recorded transcript:", failure);
    }
    const seconds = Number(data?.metadata?.duration ?? 0);
    const audioMs = Number.isFinite(seconds) ? Math.round(seconds * 1000) : 0;
    if (audioMs > 0) {
      postCostEvents([speechCostEvent(audioMs, appointmentId, "desktop-prerecorded")]).catch(() => undefined);
    }
    return transcript;
  } catch (failure) {
    console.error("Failed to process pre-recorded audio:", failure);
    return fallback;
  }
}
