import { useState } from "react";
import { AppointmentDetailView } from "@/screens/appointments/AppointmentDetailView";
import { AppointmentsListView } from "@/screens/appointments/AppointmentsListView";
import { NoteTemplateEditor } from "@/screens/templates/NoteTemplateEditor";
import { NoteTemplatesListView } from "@/screens/templates/NoteTemplatesListView";
import type { DraftNavigationGuard } from "@/state/navigationGuard";
import { AppLayout } from "./AppLayout";
import { HomeScreen } from "./HomeScreen";

type View =
  | { view: "home" }
  | { view: "appointments-list" }
  | { view: "appointment-detail"; id: string }
  | { view: "note-templates" }
  | { view: "note-template-detail"; id: string };

export function MainApp() {
  const [view, setView] = useState<View>({ view: "home" });
  const [guard, setGuard] = useState<DraftNavigationGuard | null>(null);
  let content;
  if (view.view === "appointments-list") {
    content = (
      <AppointmentsListView
        onOpen={(id) => setView({ view: "appointment-detail", id })}
        onNewNote={() => setView({ view: "home" })}
      />
    );
  } else if (view.view === "appointment-detail") {
    content = (
      <AppointmentDetailView
        id={view.id}
        onBack={() => setView({ view: "appointments-list" })}
        onRetryPerio={() => undefined}
        onDraftNavigationGuardChange={setGuard}
      />
    );
  } else if (view.view === "note-templates") {
    content = <NoteTemplatesListView onOpenTemplate={(id) => setView({ view: "note-template-detail", id })} />;
  } else if (view.view === "note-template-detail") {
    content = (
      <NoteTemplateEditor
        templateId={view.id}
        onBack={() => setView({ view: "note-templates" })}
        onDraftNavigationGuardChange={setGuard}
      />
    );
  } else {
    content = <HomeScreen onStartAppointment={() => undefined} />;
  }
  return (
    <AppLayout
      onNewChat={() => setView({ view: "home" })}
      isHomeViewActive={view.view === "home"}
      onOpenAppointmentsList={() => setView({ view: "appointments-list" })}
      isAppointmentsViewActive={view.view === "appointments-list" || view.view === "appointment-detail"}
      onOpenNoteTemplates={() => setView({ view: "note-templates" })}
      isNoteTemplatesViewActive={view.view === "note-templates" || view.view === "note-template-detail"}
      inAppointmentSession={false}
      onLeaveAppointmentSession={() => undefined}
      onOpenAppointmentDetail={(id) => setView({ view: "appointment-detail", id })}
      viewAppointmentId={view.view === "appointment-detail" ? view.id : null}
      draftNavigationGuard={guard}
    >
      {content}
    </AppLayout>
  );
}
