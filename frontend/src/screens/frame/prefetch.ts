// The main window fetches its later screens once it has drawn its first screen (the welcome, a
// step or home; not the loading screen, lest they hold up home), so a screen is in memory by the
// time the user opens it and draws in the same frame. Each folder declares its own.

import {
  AppointmentDetailView,
  AppointmentsListView,
  RenameAppointmentDialog,
} from "@/screens/appointments/laterScreens";
import { ChatView } from "@/screens/chat/laterScreens";
import { AppointmentMenu, ConfirmDialog, DiscardChangesDialog } from "@/screens/main/laterParts";
import { MainApp } from "@/screens/main/laterScreens";
import { ChartingStep, CompleteStep, LoginStep, MicInfoStep, ProfileStep } from "@/screens/onboarding/laterScreens";
import { AppointmentSessionView } from "@/screens/session/laterScreens";
import { SettingsDialog } from "@/screens/settings/laterScreens";
import { NoteTemplateEditor, NoteTemplatesListView } from "@/screens/templates/laterScreens";

let prefetched = false;

/** Fetches the main window's later screens once per page, first those a signed-in user and a new one see next, and the QR code library. */
export function prefetchScreens(): void {
  if (prefetched) return;
  prefetched = true;
  const fetches = [
    MainApp.fetch,
    AppointmentMenu.fetch,
    SettingsDialog.fetch,
    RenameAppointmentDialog.fetch,
    ConfirmDialog.fetch,
    DiscardChangesDialog.fetch,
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
