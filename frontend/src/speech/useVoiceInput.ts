// The voice input of a screen: live transcription from the microphone or from a phone,
// the phone link and its dialog, wired the same way for the chat composer and the live
// session. A phone's stop is a pause: its next start appends to the same text and
// recording. Muting mutes every source: a recording phone is asked to stop, and asked to
// start again when unmuted. Every speech socket of the phone's audio begins with a new
// recording of the phone (its stream is readable only from its first byte), so a resume
// asks the phone to start over.

import { useEffect, useRef, useState } from "react";
import type { PhoneMicDialogProps, PhoneMicReason } from "./PhoneMicDialog";
import { browserDeps, type SpeechDeps } from "./speechCapture";
import { usePhoneRelay } from "./usePhoneRelay";
import { useSpeechToText } from "./useSpeechToText";

/** How long a start waits for the phone to confirm the stop asked before it. */
export const STOP_CONFIRM_WAIT_MS = 2000;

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
  const mutedNow = useRef(false);
  // A stop asked of the recording phone that it has not confirmed: a start asked meanwhile waits
  // for the confirmation, which would otherwise arrive after the new recording began and end it.
  // A phone need not confirm: the start goes after a while all the same.
  const stopAsked = useRef(false);
  const startAfterStop = useRef(false);
  const startTimer = useRef<unknown>(null);
  const clock = options.deps ?? browserDeps;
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
    onPhoneRecordingStart: () => {
      void speech.startListeningFromRelay({ resume: true });
      // A start the phone made while muted (late, or on its own): the mute holds.
      if (mutedNow.current) {
        mutedPhone.current = true;
        stopPhone();
      }
    },
    onPhoneRecordingStop: () => {
      speech.pauseListening();
      stopConfirmed();
    },
  });
  const stopPhone = () => {
    stopAsked.current = true;
    phone.sendStopRecording();
  };
  const startPhone = () => {
    if (!stopAsked.current || !phoneRecording.current) return phone.sendStartRecording();
    startAfterStop.current = true;
    clock.clearTimeout(startTimer.current);
    startTimer.current = clock.setTimeout(stopConfirmed, STOP_CONFIRM_WAIT_MS);
  };
  const stopConfirmed = () => {
    clock.clearTimeout(startTimer.current);
    stopAsked.current = false;
    if (!startAfterStop.current) return;
    startAfterStop.current = false;
    if (!mutedNow.current) phone.sendStartRecording();
  };
  useEffect(() => () => clock.clearTimeout(startTimer.current), [clock]);

  const phoneConnected = phone.phoneState === "phone_connected" || phone.phoneState === "phone_recording";
  phoneRecording.current = phone.phoneState === "phone_recording";

  // The dialog closes by itself once a phone is connected.
  useEffect(() => {
    if (phoneConnected) setPhoneDialogOpen(false);
  }, [phoneConnected]);

  const { setMuted: muteCapture } = speech;
  const api = useRef({
    setMuted(muted: boolean) {
      mutedNow.current = muted;
      muteCapture(muted);
      if (muted && phoneRecording.current) {
        mutedPhone.current = true;
        stopPhone();
      } else if (!muted && mutedPhone.current) {
        mutedPhone.current = false;
        startPhone();
      }
    },
    openPhoneDialog: () => {
      setPhoneReason("asked");
      setPhoneDialogOpen(true);
    },
    /** "Resume listening": from the phone, a new recording of it; else the microphone again. */
    resume() {
      if (speech.lastAudioSource() !== "phone") return void speech.resume();
      if (phoneRecording.current) stopPhone();
      if (!mutedNow.current) startPhone();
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
