// The main window's screens past the first, each fetched as a chunk of its own. The window fetches
// them all once it has drawn, so a screen is in memory by the time the user opens it and draws in
// the same frame.

import { later } from "./later";

export const MainApp = later("The main screen", () => import("@/screens/main/MainApp").then((m) => m.MainApp));
export const LoginStep = later("The sign-in step", () =>
  import("@/screens/onboarding/LoginStep").then((m) => m.LoginStep),
);
export const ProfileStep = later("The profile step", () =>
  import("@/screens/onboarding/ProfileStep").then((m) => m.ProfileStep),
);
export const ChartingStep = later("The charting step", () =>
  import("@/screens/onboarding/ChartingStep").then((m) => m.ChartingStep),
);
export const MicInfoStep = later("The microphone step", () =>
  import("@/screens/onboarding/MicInfoStep").then((m) => m.MicInfoStep),
);
export const CompleteStep = later("The last onboarding step", () =>
  import("@/screens/onboarding/CompleteStep").then((m) => m.CompleteStep),
);
export const ChatView = later("The chat", () => import("@/screens/chat/ChatView").then((m) => m.ChatView));
export const AppointmentSessionView = later("The appointment screen", () =>
  import("@/screens/session/AppointmentSessionView").then((m) => m.AppointmentSessionView),
);
export const AppointmentsListView = later("The appointments list", () =>
  import("@/screens/appointments/AppointmentsListView").then((m) => m.AppointmentsListView),
);
export const AppointmentDetailView = later("The appointment's details", () =>
  import("@/screens/appointments/AppointmentDetailView").then((m) => m.AppointmentDetailView),
);
export const NoteTemplatesListView = later("The note templates", () =>
  import("@/screens/templates/NoteTemplatesListView").then((m) => m.NoteTemplatesListView),
);
export const NoteTemplateEditor = later("The note template editor", () =>
  import("@/screens/templates/NoteTemplateEditor").then((m) => m.NoteTemplateEditor),
);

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
