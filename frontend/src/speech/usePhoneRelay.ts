// The React face of one screen's phone link; the work is in PhoneLink.

import { useEffect, useRef, useSyncExternalStore } from "react";
import { PhoneLink, type PhoneCallbacks } from "./phoneLink";

export function usePhoneRelay(callbacks: PhoneCallbacks) {
  const latest = useRef(callbacks);
  latest.current = callbacks;
  const link = useRef<PhoneLink | null>(null);
  if (!link.current) {
    link.current = new PhoneLink({
      onAudioData: (chunk) => latest.current.onAudioData(chunk),
      onPhoneRecordingStart: () => latest.current.onPhoneRecordingStart(),
      onPhoneRecordingStop: () => latest.current.onPhoneRecordingStop(),
      onPhoneLost: (loss, wasRecording) => latest.current.onPhoneLost?.(loss, wasRecording),
    });
  }
  const instance = link.current;
  const view = useSyncExternalStore(
    (watch) => instance.subscribe(watch),
    () => instance.state,
  );
  useEffect(() => () => instance.dispose(), [instance]);
  const api = useRef({
    createSession: () => instance.createSession(),
    endSession: () => instance.endSession(),
    sendStartRecording: () => instance.sendStartRecording(),
    sendStopRecording: () => instance.sendStopRecording(),
    sendSubmit: () => instance.sendSubmit(),
    sendTranscript: (text: string, isFinal: boolean) => instance.sendTranscript(text, isFinal),
  }).current;
  return { ...view, ...api };
}
