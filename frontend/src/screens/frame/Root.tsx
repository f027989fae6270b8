// What the page shows. The overlay window gets only its progress card; the main window
// gets the sign-in until a user is signed in, then the main application.
//
// The rest of the onboarding and the main application are screens of their own; until
// they are in place a signed-in user sees the bare main surface.

import { useMemo } from "react";
import { useMe } from "@/cloud/auth";
import { useHasSession } from "@/cloud/client";
import { LoginStep } from "@/screens/onboarding/LoginStep";
import { OnboardingSplitLayout } from "@/screens/onboarding/OnboardingSplitLayout";
import { ProgressOverlay } from "@/screens/overlay/ProgressOverlay";
import { LoadingScreen } from "./LoadingScreen";

export function isOverlayAddress(search: string): boolean {
  return new URLSearchParams(search).has("overlay");
}

export function AppGate() {
  const session = useHasSession();
  const me = useMe();
  if (session && me.isPending) return <LoadingScreen />;
  if (!me.data) {
    return (
      <OnboardingSplitLayout>
        <LoginStep email="" onNext={() => undefined} />
      </OnboardingSplitLayout>
    );
  }
  return <main data-screen="main" className="min-h-svh w-full bg-[#F5F5F5]" />;
}

export function Root() {
  const overlay = useMemo(() => isOverlayAddress(window.location.search), []);
  return overlay ? <ProgressOverlay /> : <AppGate />;
}
