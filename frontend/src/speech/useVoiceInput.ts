// The voice input of a screen: live transcription from the microphone or from a phone,
// the phone link and its dialog, wired the same way for the chat composer and the live
// session. A phone's stop is a pause: its next start appends to the same text and
// recording. Muting mutes every source: a recording phone is asked to stop, and asked to
// start again when unmuted.

import { useEffect, useRef, useState } from "react";
import type { PhoneMicDialogProps, PhoneMicReason } from "./PhoneMicDialog";
import type { SpeechDeps } from "./speechCapture";
import { usePhoneRelay } from "./usePhoneRelay";
import { useSpeechToText } from "./useSpeechToText";

export interface VoiceInputOptions {
  onTranscript(text: string): void;
  onFinalTranscript?(text: string): void;
  appointmentId?: string | null;
  /** Also shows the running text on a recording phone (the chat composer). */
  echoToPhone?: boolean;
  /** Tests replace the browser's capture here. */
  deps?: SpeechDeps;
}

export function useVoiceInput(options: VoiceInputOptions) {
  const [phoneDialogOpen, setPhoneDialogOpen] = useState(false);
  const [phoneReason, setPhoneReason] = useState<PhoneMicReason>("asked");
  const phoneRecording = useRef(false);
  const mutedPhone = useRef(false);
  const speech = useSpeechToText({
    onTranscript: (text) => {
      options.onTranscript(text);
      if (options.echoToPhone && phoneRecording.current) phone.sendTranscript(text, false);
    },
    onFinalTranscript: (text) => options.onFinalTranscript?.(text),
    onNoDevice: () => {
      setPhoneReason("no-microphone");
      setPhoneDialogOpen(true);
    },
    appointmentId: options.appointmentId,
    deps: options.deps,
  });
  const phone = usePhoneRelay({
    onAudioData: (chunk) => speech.feedRelayAudio(chunk),
    onPhoneRecordingStart: () => void speech.startListeningFromRelay({ resume: true }),
    onPhoneRecordingStop: () => speech.pauseListening(),
  });

  const phoneConnected = phone.phoneState === "phone_connected" || phone.phoneState === "phone_recording";
  phoneRecording.current = phone.phoneState === "phone_recording";

  // The dialog closes by itself once a phone is connected.
  useEffect(() => {
    if (phoneConnected) setPhoneDialogOpen(false);
  }, [phoneConnected]);

  const { setMuted: muteCapture } = speech;
  const api = useRef({
    setMuted(muted: boolean) {
      muteCapture(muted);
      if (muted && phoneRecording.current) {
        mutedPhone.current = true;
        phone.sendStopRecording();
      } else if (!muted && mutedPhone.current) {
        mutedPhone.current = false;
        phone.sendStartRecording();
      }
    },
    openPhoneDialog: () => {
      setPhoneReason("asked");
      setPhoneDialogOpen(true);
    },
  }).current;

  const dialog: PhoneMicDialogProps = {
    open: phoneDialogOpen,
    onOpenChange: setPhoneDialogOpen,
    sessionUrl: phone.sessionUrl,
    isPhoneConnected: phoneConnected,
    onCreateSession: phone.createSession,
    onEndSession: phone.endSession,
    reason: phoneReason,
  };
  return { speech, phone, phoneConnected, dialog, ...api };
}
