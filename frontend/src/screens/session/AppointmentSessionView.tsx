// The live appointment: listening with live transcription, perio dictation, and the end
// of the appointment with a chosen note template.

import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { errorText } from "@/errors";
import { listNoteTemplates, type NoteTemplate } from "@/cloud/templates";
import type { PerioPhase, PerioStatus } from "@/state/appState";
import { keepRecording, type KeepFiles, type RecordingKeeper } from "@/state/keptRecordings";
import { AudioOrb } from "@/screens/chat/AudioOrb";
import { PhoneMicDialog } from "@/speech/PhoneMicDialog";
import type { SpeechDeps, TranscriptMark } from "@/speech/speechCapture";
import { useVoiceInput } from "@/speech/useVoiceInput";
import { Button } from "@/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/ui/Dialog";
import {
  CheckIcon,
  CircleAlertIcon,
  MicIcon,
  MicOffIcon,
  RotateCcwIcon,
  SmartphoneIcon,
  Spinner,
  WarningIcon,
  XIcon,
} from "@/ui/Icons";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/ui/Select";
import { TOAST_BOTTOM_VAR } from "@/ui/Toaster";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/Tooltip";

export interface AppointmentHandOver {
  finalText: string;
  audioBlob: Blob | null;
  audioMimeType: string;
  /** The recording's length, when it is known. */
  audioDurationMs: number | null;
  noteTemplateId: string;
}

export interface AppointmentSessionViewProps {
  appointmentId: string;
  isRecording: boolean;
  onToggleRecording(): void;
  onEndAppointment(handOver: AppointmentHandOver): void;
  onCancelAppointment(): void;
  /** `heardWhole` is false when listening stopped during the dictation (the text misses part of it). */
  onProcessPerio(text: string, recording: Blob | null, mimeType: string, heardWhole: boolean): void;
  onTranscriptUpdate(text: string): void;
  perioStatus: PerioStatus;
  perioPhase: PerioPhase;
  perioError: string | null;
  perioSaved?: string | null;
  /** `perioSaved` says that something dictated was not entered or not checked in EXACT. */
  perioSavedWarning?: boolean;
  /** Tests replace the browser's capture here. */
  speechDeps?: SpeechDeps;
  /** Where the recording is kept while it is made (the shell's data folder by default). */
  keptFiles?: KeepFiles;
}

const WAITING = "Waiting for perio processing to finish...";
const CAPTION_LIMIT = 150;

/** The part after the last sentence end that white space follows, as the caption shows it. */
export function captionOf(transcript: string): string {
  let end = -1;
  for (const match of transcript.matchAll(/[.?!](?=\s)/g)) end = match.index;
  const sentence = (end < 0 ? transcript : transcript.slice(end + 1)).trim();
  return sentence.length > CAPTION_LIMIT ? `...${sentence.slice(-CAPTION_LIMIT)}` : sentence;
}

export function perioButtonLabel(status: PerioStatus, phase: PerioPhase, perioOn: boolean): string {
  if (status === "parsing") {
    if (phase === "filling") return "Filling in Exact...";
    if (phase === "storing") return "Storing data...";
    if (phase === "analyzing") return "Analyzing...";
    return "Processing...";
  }
  if (perioOn) return "End Perio Charting";
  if (status === "ready") return "Restart Perio Mode";
  return "Start Perio Mode";
}

function defaultChoice(templates: NoteTemplate[]): string | null {
  return (templates.find((template) => template.isDefault) ?? templates[0])?.id ?? null;
}

export function AppointmentSessionView({
  appointmentId,
  isRecording,
  onToggleRecording,
  onEndAppointment,
  onCancelAppointment,
  onProcessPerio,
  onTranscriptUpdate,
  perioStatus,
  perioPhase,
  perioError,
  perioSaved,
  perioSavedWarning = false,
  speechDeps,
  keptFiles,
}: AppointmentSessionViewProps) {
  const [transcript, setTranscript] = useState("");
  const [ending, setEnding] = useState(false);
  const [perioOn, setPerioOn] = useState(false);
  const perioStart = useRef<TranscriptMark | null>(null);
  const [templateOpen, setTemplateOpen] = useState(true);
  const [endOpen, setEndOpen] = useState(false);
  const [templates, setTemplates] = useState<NoteTemplate[]>([]);
  const [loading, setLoading] = useState(true);
  const [templateId, setTemplateId] = useState<string | null>(null);
  const endingRef = useRef(false);
  const transcriptRef = useRef("");
  // What is recorded and heard is kept on this computer too, until the end has stored it.
  const keeper = useRef<RecordingKeeper | null>(null);

  const voice = useVoiceInput({
    onTranscript: (text) => {
      transcriptRef.current = text;
      setTranscript(text);
      keeper.current?.transcript(text);
    },
    onFinalTranscript: (text) => onTranscriptUpdate(text),
    onRecorded: (chunk, take, mimeType) => keeper.current?.slice(chunk, take, mimeType),
    appointmentId,
    deps: speechDeps,
  });
  const { speech, phoneConnected } = voice;

  useEffect(() => {
    let live = true;
    listNoteTemplates()
      .then((list) => {
        if (!live) return;
        setTemplates(list);
        const choice = defaultChoice(list);
        setTemplateId(choice);
        if (!choice) toast.error("No note templates", { description: "Create a template in the sidebar first." });
      })
      .catch((failure) => {
        if (!live) return;
        toast.error("Could not load templates", { description: errorText(failure) });
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, []);

  // Toasts stay clear of the controls at the bottom centre.
  useEffect(() => {
    const root = document.documentElement.style;
    root.setProperty(TOAST_BOTTOM_VAR, "9rem");
    return () => {
      root.removeProperty(TOAST_BOTTOM_VAR);
    };
  }, []);

  const { setMuted } = voice;
  const { startListening } = speech;
  useEffect(() => {
    setMuted(!isRecording);
  }, [isRecording, setMuted]);

  const startSession = useCallback(() => {
    setTemplateOpen(false);
    transcriptRef.current = "";
    setTranscript("");
    keeper.current = keepRecording(appointmentId, templateId, keptFiles);
    void startListening();
  }, [startListening, appointmentId, templateId, keptFiles]);

  const cancelSession = () => {
    setTemplateOpen(false);
    onCancelAppointment();
  };

  const togglePerio = async () => {
    if (!perioOn) {
      perioStart.current = speech.markTranscript();
      speech.startPerioRecording();
      setPerioOn(true);
      return;
    }
    setPerioOn(false);
    const mark = perioStart.current;
    const [dictation, recording] = await Promise.all([
      mark ? speech.dictationSince(mark) : { text: transcriptRef.current, whole: true },
      speech.stopPerioRecording(),
    ]);
    // A recording that misses part of the dictation would chart only that part.
    const audio = recording.whole === false ? null : recording.blob;
    onProcessPerio(dictation.text.trim(), audio, recording.mimeType, dictation.whole);
  };

  const endAppointment = async () => {
    if (!templateId) {
      toast.error("Choose a note template");
      return;
    }
    if (endingRef.current) return;
    endingRef.current = true;
    setEndOpen(false);
    setEnding(true);
    const finalText = transcriptRef.current.trim();
    try {
      const recording = await speech.flushRecording();
      onEndAppointment({
        finalText,
        audioBlob: recording.blob,
        audioMimeType: recording.mimeType || "audio/webm",
        audioDurationMs: recording.durationMs ?? null,
        noteTemplateId: templateId,
      });
    } catch (failure) {
      console.error("Failed to flush appointment audio:", failure);
      onEndAppointment({
        finalText,
        audioBlob: null,
        audioMimeType: "audio/webm",
        audioDurationMs: null,
        noteTemplateId: templateId,
      });
    }
  };

  const parsing = perioStatus === "parsing";
  const speechFailed = speech.status === "error";
  const caption = captionOf(transcript);
  const defaultId = templates.find((template) => template.isDefault)?.id;

  return (
    // The text is centred above a band at the bottom that holds the controls and, over them,
    // the toasts (TOAST_BOTTOM_VAR), so that no toast covers the caption or an error.
    <div
      data-slot="appointment-session"
      className="relative flex h-full min-h-svh flex-col items-center justify-center-safe pb-[15rem]"
    >
      <div className="flex w-full flex-col items-center gap-4">
        <AudioOrb
          size={200}
          particleCount={400}
          muted={!isRecording}
          state={!isRecording || speechFailed ? "idle" : "listening"}
          analyserNode={speech.analyserNode}
        />
        {speechFailed && (
          <div className="flex max-w-md flex-col items-center gap-2 px-6">
            <p data-slot="session-error" className="text-center text-sm text-destructive">
              {speech.error || "Microphone error"}
            </p>
            <Button variant="outline" size="sm" disabled={ending} onClick={() => void voice.resume()}>
              {voice.phoneLoss && !phoneConnected ? (
                <>
                  <SmartphoneIcon />
                  Reconnect phone
                </>
              ) : (
                <>
                  <RotateCcwIcon />
                  Resume listening
                </>
              )}
            </Button>
          </div>
        )}
        <div
          data-slot="session-caption"
          className="flex h-20 w-full max-w-[42rem] items-center justify-center px-6 text-center"
        >
          {isRecording &&
            (caption ? (
              <p className="text-2xl italic">&ldquo;{caption}&rdquo;</p>
            ) : (
              <p className="animate-pulse text-muted-foreground">Waiting for speech...</p>
            ))}
        </div>
      </div>

      <div className="absolute bottom-10 flex flex-col items-center gap-3">
        {/* Both lines speak of the last dictation only, and go once a new one begins. */}
        {perioStatus === "failed" && perioError && !perioOn && (
          <p data-slot="perio-error" className="text-xs text-destructive">
            {perioError}
          </p>
        )}
        {perioStatus === "ready" &&
          perioSaved &&
          !perioOn &&
          (perioSavedWarning ? (
            // Saved, but not all of it as dictated: the dentist must look in EXACT.
            <p
              data-slot="perio-saved"
              data-tone="warning"
              role="alert"
              className="flex max-w-xl items-start gap-1.5 text-sm font-medium text-destructive"
            >
              <WarningIcon className="mt-0.5 size-4 shrink-0" />
              <span>{perioSaved}</span>
            </p>
          ) : (
            <p data-slot="perio-saved" className="text-xs text-muted-foreground">
              {perioSaved}
            </p>
          ))}
        <div className="flex items-center gap-3">
          <Button
            variant="outline"
            size="icon"
            aria-label={isRecording ? "Mute microphone" : "Unmute microphone"}
            disabled={ending}
            onClick={onToggleRecording}
          >
            {isRecording ? <MicIcon /> : <MicOffIcon className="text-destructive" />}
          </Button>
          {!phoneConnected && (
            <Button
              variant="outline"
              size="icon"
              aria-label="Use phone as microphone"
              disabled={ending}
              onClick={voice.openPhoneDialog}
            >
              <SmartphoneIcon />
            </Button>
          )}
          <Tooltip>
            <TooltipTrigger asChild>
              <span>
                <Button
                  size="lg"
                  variant={perioOn ? "outline" : "default"}
                  disabled={ending || parsing}
                  onClick={() => void togglePerio()}
                >
                  {parsing && <Spinner />}
                  {!parsing && !perioOn && perioStatus === "ready" && <CheckIcon className="text-green-500" />}
                  {perioButtonLabel(perioStatus, perioPhase, perioOn)}
                </Button>
              </span>
            </TooltipTrigger>
            {parsing && <TooltipContent>{WAITING}</TooltipContent>}
          </Tooltip>
          <Tooltip>
            <TooltipTrigger asChild>
              <span>
                <Button
                  variant="outline"
                  size="icon"
                  aria-label="End Appointment"
                  disabled={ending || parsing || perioOn}
                  onClick={() => setEndOpen(true)}
                >
                  <XIcon />
                </Button>
              </span>
            </TooltipTrigger>
            <TooltipContent>{parsing || perioOn ? WAITING : "End Appointment"}</TooltipContent>
          </Tooltip>
        </div>
      </div>

      <p className="absolute bottom-2 flex items-center gap-1 text-xs text-muted-foreground">
        <CircleAlertIcon className="size-3" />
        Kelm can make mistakes. Please check outputs
      </p>

      <Dialog open={templateOpen}>
        <DialogContent
          showCloseButton={false}
          onEscapeKeyDown={(event) => event.preventDefault()}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <DialogHeader>
            <DialogTitle>Choose Template</DialogTitle>
            <DialogDescription>Choose the note template to generate a clinical note.</DialogDescription>
          </DialogHeader>
          {loading ? (
            <div className="flex items-center gap-2 text-sm text-muted-foreground">
              <Spinner />
              Loading templates…
            </div>
          ) : (
            <Select value={templateId ?? undefined} onValueChange={setTemplateId} disabled={templates.length === 0}>
              <SelectTrigger className="w-full" aria-label="Note template">
                <SelectValue placeholder="Select template" />
              </SelectTrigger>
              <SelectContent>
                {templates.map((template) => (
                  <SelectItem key={template.id} value={template.id}>
                    {template.id === defaultId ? `${template.name} (default)` : template.name}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          )}
          <DialogFooter>
            <Button variant="outline" onClick={cancelSession}>
              Cancel
            </Button>
            <Button disabled={loading || !templateId || templates.length === 0} onClick={startSession}>
              Continue
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={endOpen} onOpenChange={setEndOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>End appointment?</DialogTitle>
            <DialogDescription>Are you sure you want to end this appointment?</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setEndOpen(false)}>
              Cancel
            </Button>
            <Button disabled={ending} onClick={() => void endAppointment()}>
              End appointment
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <PhoneMicDialog {...voice.dialog} />
    </div>
  );
}
