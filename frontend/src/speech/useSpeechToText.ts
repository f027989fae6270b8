// The React face of one screen's live transcription; the work is in SpeechCapture.

import { useEffect, useRef, useSyncExternalStore } from "react";
import {
  SpeechCapture,
  type SpeechDeps,
  type SpeechView,
  type StartOptions,
  type TranscriptMark,
} from "./speechCapture";

export interface SpeechToTextOptions {
  onTranscript(text: string): void;
  onFinalTranscript?(text: string): void;
  onNoDevice(): void;
  onRecorded?(chunk: Blob, take: number, mimeType: string): void;
  appointmentId?: string | null;
  /** Tests replace the browser and the host here. */
  deps?: SpeechDeps;
}

export function useSpeechToText(options: SpeechToTextOptions) {
  const latest = useRef(options);
  latest.current = options;
  const capture = useRef<SpeechCapture | null>(null);
  if (!capture.current) {
    capture.current = new SpeechCapture(
      {
        onTranscript: (text) => latest.current.onTranscript(text),
        onFinalTranscript: (text) => latest.current.onFinalTranscript?.(text),
        onNoDevice: () => latest.current.onNoDevice(),
        onRecorded: (chunk, take, mimeType) => latest.current.onRecorded?.(chunk, take, mimeType),
        appointmentId: () => latest.current.appointmentId ?? null,
      },
      options.deps,
    );
  }
  const instance = capture.current;
  const view: SpeechView = useSyncExternalStore(
    (watch) => instance.subscribe(watch),
    () => instance.state,
  );
  useEffect(() => () => instance.dispose(), [instance]);
  const api = useRef({
    startListening: (start?: StartOptions) => instance.startListening(start),
    startListeningFromRelay: (start?: StartOptions) => instance.startListeningFromRelay(start),
    resume: () => instance.resume(),
    pauseListening: () => instance.pauseListening(),
    stopListening: () => instance.stopListening(),
    markTranscript: () => instance.markTranscript(),
    dictationSince: (mark: TranscriptMark) => instance.dictationSince(mark),
    lastAudioSource: () => instance.lastAudioSource,
    flushRecording: () => instance.flushRecording(),
    startPerioRecording: () => instance.startPerioRecording(),
    stopPerioRecording: () => instance.stopPerioRecording(),
    setMuted: (muted: boolean) => instance.setMuted(muted),
    feedRelayAudio: (chunk: Blob | ArrayBuffer) => instance.feedRelayAudio(chunk),
    phoneLost: (message: string) => instance.phoneLost(message),
  }).current;
  return { ...view, ...api };
}
