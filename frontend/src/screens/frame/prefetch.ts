// The main window fetches its later screens once it has drawn, so a screen is in memory by the
// time the user opens it and draws in the same frame. Each folder declares its own.

import { AppointmentDetailView, AppointmentsListView } from "@/screens/appointments/laterScreens";
import { ChatView } from "@/screens/chat/laterScreens";
import { MainApp } from "@/screens/main/laterScreens";
import { ChartingStep, CompleteStep, LoginStep, MicInfoStep, ProfileStep } from "@/screens/onboarding/laterScreens";
import { AppointmentSessionView } from "@/screens/session/laterScreens";
import { NoteTemplateEditor, NoteTemplatesListView } from "@/screens/templates/laterScreens";

/** Fetches the main window's later screens, first those a signed-in user and a new one see next, and the QR code library. */
export function prefetchScreens(): void {
  const fetches = [
    MainApp.fetch,
    LoginStep.fetch,
    ProfileStep.fetch,
    ChartingStep.fetch,
    MicInfoStep.fetch,
    CompleteStep.fetch,
    ChatView.fetch,
    AppointmentSessionView.fetch,
    AppointmentsListView.fetch,
    AppointmentDetailView.fetch,
    NoteTemplatesListView.fetch,
    NoteTemplateEditor.fetch,
    () => import("qr-code-styling"),
  ];
  for (const fetch of fetches) fetch().catch(() => {});
}
