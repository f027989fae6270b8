// The live session screen on its own (#session), with the hand-overs kept on
// window.__session for the browser tests to read: perio processing there is only the
// transcription of the dictation, and the perio state it shows is set by the tests. And
// the session on the real controller (#appointment).

import { useEffect, useState } from "react";
import { toast } from "sonner";
import { AppointmentSessionView, type AppointmentHandOver } from "@/screens/session/AppointmentSessionView";
import { transcribePrerecordedAudio } from "@/speech/prerecorded";
import type { PerioPhase, PerioStatus } from "@/state/appState";
import { useAppController } from "@/state/useAppController";
import { useUsageReporter } from "@/state/useUsageReporter";
import { Button } from "@/ui/Button";

interface PerioView {
  status: PerioStatus;
  phase: PerioPhase;
  error: string | null;
}

interface SessionLog {
  finals: string[];
  perio: { text: string; size: number; mimeType: string; head: number[]; transcript?: string }[];
  ended: (Omit<AppointmentHandOver, "audioBlob"> & { size: number; head: number[] })[];
  /** The recordings handed over at the ends, for the tests to decode. */
  recordings: (Blob | null)[];
  cancelled: number;
  setPerio?(view: PerioView): void;
  /** A toast that stays, as the failures that keep something for another try show. */
  toast?(title: string, description: string): void;
}

declare global {
  interface Window {
    __session: SessionLog;
  }
}

async function head(blob: Blob | null): Promise<number[]> {
  return blob ? [...new Uint8Array(await blob.slice(0, 4).arrayBuffer())] : [];
}

const appointmentId = new URLSearchParams(window.location.search).get("appointment") ?? "appointment-1";

export function SessionPage() {
  const [isRecording, setRecording] = useState(true);
  const [perio, setPerio] = useState<PerioView>({ status: "idle", phase: "idle", error: null });
  const [left, setLeft] = useState(false);
  useEffect(() => {
    window.__session = {
      finals: [],
      perio: [],
      ended: [],
      recordings: [],
      cancelled: 0,
      setPerio,
      toast: (title, description) =>
        void toast.error(title, { description, duration: Infinity, action: { label: "Try again", onClick() {} } }),
    };
  }, []);
  if (left) return <p data-slot="left">Left</p>;
  return (
    <AppointmentSessionView
      appointmentId={appointmentId}
      isRecording={isRecording}
      onToggleRecording={() => setRecording((value) => !value)}
      onTranscriptUpdate={(text) => window.__session.finals.push(text)}
      onCancelAppointment={() => {
        window.__session.cancelled += 1;
        setLeft(true);
      }}
      onEndAppointment={async ({ audioBlob, ...rest }) => {
        window.__session.recordings.push(audioBlob);
        window.__session.ended.push({ ...rest, size: audioBlob?.size ?? 0, head: await head(audioBlob) });
      }}
      onProcessPerio={async (text, recording, mimeType) => {
        const entry = {
          text,
          size: recording?.size ?? 0,
          mimeType,
          head: await head(recording),
        } as SessionLog["perio"][0];
        window.__session.perio.push(entry);
        if (recording) {
          entry.transcript = await transcribePrerecordedAudio(
            appointmentId,
            recording,
            mimeType,
            "perio",
            "perio",
            text,
          );
        }
      }}
      perioStatus={perio.status}
      perioPhase={perio.phase}
      perioError={perio.error}
    />
  );
}

/**
 * The live session on the real controller and usage reporter, wired as the main frame wires
 * it: the session screen while an appointment runs, else a start button (or the detail the
 * end of a session opens).
 */
export function AppointmentPage() {
  const app = useAppController();
  useUsageReporter();
  const { state } = app;
  if (state.appointmentId) {
    return (
      <AppointmentSessionView
        appointmentId={state.appointmentId}
        isRecording={state.isRecording}
        onToggleRecording={app.toggleRecording}
        onEndAppointment={app.endAppointmentSession}
        onCancelAppointment={app.leaveAppointmentSession}
        onProcessPerio={app.processPerio}
        onTranscriptUpdate={app.setTranscript}
        perioStatus={state.perioStatus}
        perioPhase={state.perioPhase}
        perioError={state.perioError}
      />
    );
  }
  return (
    <div className="flex min-h-svh flex-col items-center justify-center gap-3" data-view={state.view}>
      {state.viewAppointmentId && <p data-slot="detail">Appointment {state.viewAppointmentId}</p>}
      <Button onClick={() => void app.startAppointmentSession()}>Start appointment</Button>
    </div>
  );
}
