// Test pages of the controller's flows: the real controller and usage reporter with the
// chat screen, and a small stand-in for the sidebar's "New Chat"; a bare session panel that
// drives perio mode the way the session screen does.
import { useEffect, useState } from "react";
import { ChatView } from "@/screens/chat/ChatView";
import { useAppController } from "@/state/useAppController";
import { useUsageReporter } from "@/state/useUsageReporter";
import type { ComposerSubmission } from "@/state/requests";
import { Button } from "@/ui/Button";

declare global {
  interface Window {
    /** Lets a browser test hand the controller a recorded request, as the composer would. */
    __kelmChat?: { submit(submission: ComposerSubmission): Promise<void> };
  }
}

export function ChatPage() {
  const app = useAppController();
  useUsageReporter();
  useEffect(() => {
    window.__kelmChat = { submit: app.submitTask };
  }, [app.submitTask]);
  return (
    <div className="flex h-svh bg-[#F5F5F5]">
      <nav aria-label="Sidebar" className="flex w-40 flex-col gap-2 border-r bg-white p-3">
        <Button variant="ghost" onClick={app.reset}>
          New Chat
        </Button>
      </nav>
      <main className="min-w-0 flex-1" data-status={app.state.status}>
        <ChatView
          state={app.state}
          onSubmit={app.submitTask}
          onRespondToPrompt={app.respondToWorkflowPrompt}
          onProvideVariable={app.provideInlineVariable}
          onReset={app.reset}
        />
      </main>
    </div>
  );
}

export function PerioPage() {
  const app = useAppController();
  useUsageReporter();
  const [dictation, setDictation] = useState("");
  const { state } = app;
  return (
    <main className="flex min-h-svh flex-col gap-3 bg-[#F5F5F5] p-6" data-status={state.status}>
      <div className="flex gap-2">
        <Button onClick={() => void app.startAppointmentSession()}>Start session</Button>
        <Button variant="outline" onClick={() => void app.processPerio(dictation)}>
          End perio dictation
        </Button>
      </div>
      <textarea
        aria-label="Dictation"
        className="h-24 rounded border bg-white p-2"
        value={dictation}
        onChange={(event) => setDictation(event.target.value)}
      />
      <output
        data-perio-status={state.perioStatus}
        data-perio-phase={state.perioPhase}
        data-appointment={state.appointmentId ?? ""}
      >
        {state.perioStatus} / {state.perioPhase}
      </output>
      {state.perioError && <p role="alert">{state.perioError}</p>}
    </main>
  );
}
