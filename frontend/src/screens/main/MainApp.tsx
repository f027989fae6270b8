// The main application: the application state chooses the content screen; the layout
// guards every navigation. Navigation runs on the page's reducer here; the session,
// chat and perio operations join with the controller.

import { useReducer, useState } from "react";
import { AppointmentDetailView } from "@/screens/appointments/AppointmentDetailView";
import { AppointmentsListView } from "@/screens/appointments/AppointmentsListView";
import { NoteTemplateEditor } from "@/screens/templates/NoteTemplateEditor";
import { NoteTemplatesListView } from "@/screens/templates/NoteTemplatesListView";
import { activeScreen, appReducer, initialAppState } from "@/state/appState";
import type { DraftNavigationGuard } from "@/state/navigationGuard";
import { AppLayout } from "./AppLayout";
import { HomeScreen } from "./HomeScreen";

export function MainApp() {
  const [state, dispatch] = useReducer(appReducer, initialAppState);
  const [guard, setGuard] = useState<DraftNavigationGuard | null>(null);
  const screen = activeScreen(state);
  const openAppointmentsList = () => dispatch({ type: "OPEN_APPOINTMENTS_LIST" });
  const openAppointmentDetail = (id: string) => dispatch({ type: "OPEN_APPOINTMENT_DETAIL", payload: id });
  const reset = () => dispatch({ type: "RESET" });

  let content;
  if (screen === "appointments-list") {
    content = <AppointmentsListView onOpen={openAppointmentDetail} onNewNote={reset} />;
  } else if (screen === "appointment-detail" && state.viewAppointmentId) {
    content = (
      <AppointmentDetailView
        id={state.viewAppointmentId}
        onBack={openAppointmentsList}
        onRetryPerio={() => undefined}
        onDraftNavigationGuardChange={setGuard}
      />
    );
  } else if (screen === "note-templates") {
    content = (
      <NoteTemplatesListView onOpenTemplate={(id) => dispatch({ type: "OPEN_NOTE_TEMPLATE_DETAIL", payload: id })} />
    );
  } else if (screen === "note-template-detail" && state.viewNoteTemplateId) {
    content = (
      <NoteTemplateEditor
        templateId={state.viewNoteTemplateId}
        onBack={() => dispatch({ type: "BACK_NOTE_TEMPLATE_LIST" })}
        onDraftNavigationGuardChange={setGuard}
      />
    );
  } else {
    content = <HomeScreen onStartAppointment={() => undefined} />;
  }

  return (
    <AppLayout
      onNewChat={reset}
      isHomeViewActive={state.view === "chat" && state.appointmentId === null}
      onOpenAppointmentsList={openAppointmentsList}
      isAppointmentsViewActive={state.view === "appointments-list" || state.view === "appointment-detail"}
      onOpenNoteTemplates={() => dispatch({ type: "OPEN_NOTE_TEMPLATES" })}
      isNoteTemplatesViewActive={state.view === "note-templates" || state.view === "note-template-detail"}
      inAppointmentSession={state.appointmentId !== null}
      sessionAppointmentId={state.appointmentId}
      onLeaveAppointmentSession={() => dispatch({ type: "LEAVE_APPOINTMENT_SESSION" })}
      onOpenAppointmentDetail={openAppointmentDetail}
      viewAppointmentId={state.viewAppointmentId}
      draftNavigationGuard={guard}
    >
      {content}
    </AppLayout>
  );
}
