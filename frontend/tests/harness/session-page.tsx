// The live session screen, wired the way the main frame wires it, with the hand-overs kept
// on window.__session for the browser tests to read. Perio processing here is only the
// transcription of the dictation; the state it would show is set by the tests.

import { useEffect, useState } from "react";
import {
  AppointmentSessionView,
  type AppointmentHandOver,
  type SessionPerioPhase,
  type SessionPerioStatus,
} from "@/screens/session/AppointmentSessionView";
import { transcribePrerecordedAudio } from "@/speech/prerecorded";

interface PerioView {
  status: SessionPerioStatus;
  phase: SessionPerioPhase;
  error: string | null;
}

interface SessionLog {
  finals: string[];
  perio: { text: string; size: number; mimeType: string; head: number[]; transcript?: string }[];
  ended: (Omit<AppointmentHandOver, "audioBlob"> & { size: number; head: number[] })[];
  cancelled: number;
  setPerio?(view: PerioView): void;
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
    window.__session = { finals: [], perio: [], ended: [], cancelled: 0, setPerio };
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
