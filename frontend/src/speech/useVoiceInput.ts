// The voice input of a screen: live transcription from the microphone or from a phone,
// the phone link and its dialog, wired the same way for the chat composer and the live
// session. A phone's stop is a pause: its next start appends to the same text and
// recording. Muting mutes every source: a recording phone is asked to stop, and asked to
// start again when unmuted. Every speech socket of the phone's audio begins with a new
// recording of the phone (its stream is readable only from its first byte), so a resume
// asks the phone to start over. A phone that goes away while it records (its connection
// drops, or the relay session runs out) stops listening with the reason; once a phone is
// connected again it is asked to record again.

import { useEffect, useRef, useState } from "react";
import type { PhoneMicDialogProps, PhoneMicReason } from "./PhoneMicDialog";
import type { PhoneLoss } from "./phoneLink";
import { browserDeps, PHONE_DROPPED, PHONE_EXPIRED, type SpeechDeps } from "./speechCapture";
import { usePhoneRelay } from "./usePhoneRelay";
import { useSpeechToText } from "./useSpeechToText";

/** How long a start waits for the phone to confirm the stop asked before it. */
export const STOP_CONFIRM_WAIT_MS = 2000;

export interface VoiceInputOptions {
  onTranscript(text: string): void;
  onFinalTranscript?(text: string): void;
  /** Every slice of the session's recording as it is made (see SpeechCallbacks). */
  onRecorded?(chunk: Blob, take: number, mimeType: string): void;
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
  /** The phone went away while it recorded (or was muted by us), and is to record again once back. */
  const [phoneLoss, setPhoneLoss] = useState<PhoneLoss | null>(null);
  const recordWhenBack = useRef(false);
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
    onRecorded: (chunk, take, mimeType) => options.onRecorded?.(chunk, take, mimeType),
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
      recordWhenBack.current = false;
      setPhoneLoss(null);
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
    onPhoneLost: (loss, wasRecording) => {
      // A phone that went away confirms no stop; once back it is asked to record afresh.
      clock.clearTimeout(startTimer.current);
      stopAsked.current = false;
      startAfterStop.current = false;
      if (!wasRecording && !mutedPhone.current) return;
      recordWhenBack.current = true;
      setPhoneLoss(loss);
      speech.phoneLost(loss === "expired" ? PHONE_EXPIRED : PHONE_DROPPED);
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
  const phoneConnectedNow = useRef(phoneConnected);
  phoneConnectedNow.current = phoneConnected;

  const { sendStartRecording } = phone;
  // The dialog closes by itself once a phone is connected; one that went away recording records again.
  useEffect(() => {
    if (!phoneConnected) return;
    setPhoneDialogOpen(false);
    if (recordWhenBack.current && !mutedNow.current && !phoneRecording.current) sendStartRecording();
  }, [phoneConnected, sendStartRecording]);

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
    /**
     * "Resume listening": from the phone, a new recording of it (the dialog first when no phone
     * is connected); else the microphone again.
     */
    resume() {
      if (speech.lastAudioSource() !== "phone") return void speech.resume();
      if (!phoneConnectedNow.current) {
        recordWhenBack.current = true;
        return api.openPhoneDialog();
      }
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
  return { speech, phone, phoneConnected, phoneLoss, dialog, ...api };
}
