// The main application: the controller's state chooses the content screen; the layout
// guards every navigation. The controller and the usage reporter live as long as the frame.

import { Suspense, useState } from "react";
import { AppointmentDetailView, AppointmentsListView } from "@/screens/appointments/laterScreens";
import { ChatView } from "@/screens/chat/laterScreens";
import { LoadingScreen } from "@/screens/frame/LoadingScreen";
import { ScreenBoundary } from "@/screens/frame/ScreenBoundary";
import { AppointmentSessionView } from "@/screens/session/laterScreens";
import { NoteTemplateEditor, NoteTemplatesListView } from "@/screens/templates/laterScreens";
import { activeScreen } from "@/state/appState";
import type { DraftNavigationGuard } from "@/state/navigationGuard";
import { useAppController } from "@/state/useAppController";
import { useUsageReporter } from "@/state/useUsageReporter";
import { AppLayout } from "./AppLayout";
import { HomeScreen } from "./HomeScreen";

export function MainApp() {
  useUsageReporter();
  const app = useAppController();
  const { state } = app;
  const [guard, setGuard] = useState<DraftNavigationGuard | null>(null);
  const screen = activeScreen(state);

  let content;
  if (screen === "session" && state.appointmentId) {
    content = (
      <AppointmentSessionView
        key={state.appointmentId}
        appointmentId={state.appointmentId}
        isRecording={state.isRecording}
        onToggleRecording={app.toggleRecording}
        onEndAppointment={app.endAppointmentSession}
        onCancelAppointment={() => void app.leaveAppointmentSession()}
        onProcessPerio={(text, recording, mimeType, whole) => void app.processPerio(text, recording, mimeType, whole)}
        onTranscriptUpdate={app.setTranscript}
        perioStatus={state.perioStatus}
        perioPhase={state.perioPhase}
        perioError={state.perioError}
        perioSaved={state.perioSaved}
        perioSavedWarning={state.perioSavedWarning}
      />
    );
  } else if (screen === "appointments-list") {
    content = <AppointmentsListView onOpen={app.openAppointmentDetail} onNewNote={app.reset} />;
  } else if (screen === "appointment-detail" && state.viewAppointmentId) {
    content = (
      <AppointmentDetailView
        id={state.viewAppointmentId}
        onBack={app.openAppointmentsList}
        onRetryPerio={app.retryPerioFill}
        onDraftNavigationGuardChange={setGuard}
      />
    );
  } else if (screen === "note-templates") {
    content = <NoteTemplatesListView onOpenTemplate={app.openNoteTemplateDetail} />;
  } else if (screen === "note-template-detail" && state.viewNoteTemplateId) {
    content = (
      <NoteTemplateEditor
        templateId={state.viewNoteTemplateId}
        onBack={app.backToNoteTemplateList}
        onDraftNavigationGuardChange={setGuard}
      />
    );
  } else if (screen === "home") {
    content = <HomeScreen onStartAppointment={app.startAppointmentSession} />;
  } else {
    content = (
      <ChatView
        state={state}
        onSubmit={app.submitTask}
        onRespondToPrompt={app.respondToWorkflowPrompt}
        onProvideVariable={app.provideInlineVariable}
        onReset={app.reset}
      />
    );
  }

  return (
    <AppLayout
      onNewChat={app.reset}
      isHomeViewActive={state.view === "chat" && state.appointmentId === null}
      onOpenAppointmentsList={app.openAppointmentsList}
      isAppointmentsViewActive={state.view === "appointments-list" || state.view === "appointment-detail"}
      onOpenNoteTemplates={app.openNoteTemplates}
      isNoteTemplatesViewActive={state.view === "note-templates" || state.view === "note-template-detail"}
      inAppointmentSession={state.appointmentId !== null}
      sessionAppointmentId={state.appointmentId}
      onLeaveAppointmentSession={app.leaveAppointmentSession}
      onOpenAppointmentDetail={app.openAppointmentDetail}
      viewAppointmentId={state.viewAppointmentId}
      draftNavigationGuard={guard}
    >
      <ScreenBoundary key={screen}>
        <Suspense fallback={<LoadingScreen pane />}>{content}</Suspense>
      </ScreenBoundary>
    </AppLayout>
  );
}
