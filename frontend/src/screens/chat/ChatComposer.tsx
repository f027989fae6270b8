// The chat's text entry with voice capture, the phone as microphone and the send button.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { chatAudioExtension } from "@/cloud/endpoints";
import { newId } from "@/state/appState";
import type { ComposerSubmission } from "@/state/requests";
import { AudioLevelBars } from "@/speech/AudioLevelBars";
import { PhoneMicDialog } from "@/speech/PhoneMicDialog";
import { useVoiceInput } from "@/speech/useVoiceInput";
import { wait } from "@/state/timing";
import { Button } from "@/ui/Button";
import { ArrowUpIcon, CheckIcon, MicIcon, SmartphoneIcon, Spinner } from "@/ui/Icons";

export interface ChatComposerProps {
  onSubmit(submission: string | ComposerSubmission): Promise<void> | void;
  disabled?: boolean;
  placeholder?: string;
  captureVoice?: boolean;
}

export function ChatComposer({
  onSubmit,
  disabled = false,
  placeholder = "Ask Anything...",
  captureVoice = true,
}: ChatComposerProps) {
  const [text, setText] = useState("");
  // One request, once: from the first submit until its hand-over ends, nothing submits again.
  const [busy, setBusy] = useState(false);
  const submitting = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);

  const { speech, phone, phoneConnected, dialog } = useVoiceInput({ onTranscript: setText, echoToPhone: true });
  const listening = speech.status === "listening";

  useEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(256, element.scrollHeight)}px`;
  }, [text]);

  const startVoice = () => {
    if (phoneConnected && phone.phoneState !== "phone_recording") phone.sendStartRecording();
    else void speech.startListening();
  };
  const stopVoice = () => {
    speech.stopListening();
    if (phoneConnected) phone.sendStopRecording();
  };

  const submit = async () => {
    const trimmed = text.trim();
    if (!trimmed || disabled || submitting.current) return;
    submitting.current = true;
    setBusy(true);
    try {
      await handOver(trimmed);
    } finally {
      submitting.current = false;
      setBusy(false);
    }
  };

  const handOver = async (trimmed: string) => {
    if (phoneConnected) {
      phone.sendSubmit();
      phone.sendStopRecording();
      await wait(200);
    }
    const recording = await speech.flushRecording();
    const blob = recording?.blob ?? null;
    if (captureVoice && blob && blob.size > 0) {
      const submission: ComposerSubmission = {
        text: trimmed,
        messageId: newId(),
        inputKind: "voice",
        audioBlob: blob,
        audioExtension: chatAudioExtension(recording.mimeType),
        transcription: trimmed,
      };
      if (recording.mimeType) submission.audioMimeType = recording.mimeType;
      await onSubmit(submission);
    } else {
      await onSubmit(trimmed);
    }
    setText("");
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void submit();
    }
  };

  const canSend = !disabled && !busy && (text.trim() !== "" || listening);

  return (
    <div className="flex items-end gap-2 rounded-2xl border border-gray-200 bg-white p-2 shadow-sm" data-composer="">
      <textarea
        ref={area}
        rows={1}
        value={text}
        disabled={disabled}
        readOnly={busy}
        aria-busy={busy}
        placeholder={listening ? "Listening..." : placeholder}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        className="max-h-64 min-h-9 flex-1 resize-none bg-transparent px-2 py-1.5 text-sm outline-none disabled:opacity-60"
      />
      {busy && (
        <span role="status" className="mb-2.5 text-xs text-muted-foreground">
          Sending...
        </span>
      )}
      {phoneConnected && speech.audioSource === "phone" && (
        <SmartphoneIcon className="mb-2.5 size-4 text-muted-foreground" aria-label="Phone microphone" />
      )}
      {speech.status === "initializing" ? (
        <Button variant="outline" size="icon" disabled aria-label="Starting microphone">
          <Spinner />
        </Button>
      ) : listening ? (
        <Button variant="outline" onClick={stopVoice}>
          <AudioLevelBars analyserNode={speech.analyserNode} barCount={3} />
          Stop
        </Button>
      ) : (
        <Button variant="outline" size="icon" onClick={startVoice} disabled={disabled} aria-label="Voice input">
          {phoneConnected ? <SmartphoneIcon /> : <MicIcon />}
        </Button>
      )}
      {/* A spoken request's recording may take a while to upload: the button says it is on its way. */}
      <Button size="icon" onClick={() => void submit()} disabled={!canSend} aria-label={busy ? "Sending" : "Send"}>
        {busy ? <Spinner /> : listening ? <CheckIcon /> : <ArrowUpIcon />}
      </Button>
      <PhoneMicDialog {...dialog} />
    </div>
  );
}
