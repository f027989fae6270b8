// The main window's screens past the first, each fetched as a chunk of its own. The window fetches
// them all once it has drawn, so a screen is in memory by the time the user opens it and draws in
// the same frame.

import { createElement, use, type ComponentType } from "react";

/** A component drawn from its chunk: at once once the chunk is in, else held by the nearest Suspense. */
function later<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const fetch = () =>
    (loading ??= load().then(
      (component) => (loaded = component),
      (failure) => {
        // A failed fetch is not kept: the next one (a prefetch that failed, then the draw) asks again.
        loading = undefined;
        throw failure;
      },
    ));
  function Later(props: P) {
    return createElement(loaded ?? use(fetch()), props);
  }
  return Object.assign(Later, { fetch });
}

export const MainApp = later(() => import("@/screens/main/MainApp").then((m) => m.MainApp));
export const LoginStep = later(() => import("@/screens/onboarding/LoginStep").then((m) => m.LoginStep));
export const ProfileStep = later(() => import("@/screens/onboarding/ProfileStep").then((m) => m.ProfileStep));
export const ChartingStep = later(() => import("@/screens/onboarding/ChartingStep").then((m) => m.ChartingStep));
export const MicInfoStep = later(() => import("@/screens/onboarding/MicInfoStep").then((m) => m.MicInfoStep));
export const CompleteStep = later(() => import("@/screens/onboarding/CompleteStep").then((m) => m.CompleteStep));
export const ChatView = later(() => import("@/screens/chat/ChatView").then((m) => m.ChatView));
export const AppointmentSessionView = later(() =>
  import("@/screens/session/AppointmentSessionView").then((m) => m.AppointmentSessionView),
);
export const AppointmentsListView = later(() =>
  import("@/screens/appointments/AppointmentsListView").then((m) => m.AppointmentsListView),
);
export const AppointmentDetailView = later(() =>
  import("@/screens/appointments/AppointmentDetailView").then((m) => m.AppointmentDetailView),
);
export const NoteTemplatesListView = later(() =>
  import("@/screens/templates/NoteTemplatesListView").then((m) => m.NoteTemplatesListView),
);
export const NoteTemplateEditor = later(() =>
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
