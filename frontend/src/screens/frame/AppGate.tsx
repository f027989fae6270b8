// What the main window shows: what stands in the way while the kept sign-in cannot be read,
// "Loading..." while the signed-in user is fetched, the onboarding until that user has finished
// it, then the main application.

import { Suspense, useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useHasSession, useKeptSignInUnread } from "@/cloud/client";
import { queryKeys } from "@/cloud/queryKeys";
import { MainApp } from "@/screens/main/laterScreens";
import { OnboardingFlow } from "@/screens/onboarding/OnboardingFlow";
import { firstOnboardingStep, useOnboardingStatus } from "@/state/onboardingStatus";
import { KeptSignInUnread } from "./KeptSignInUnread";
import { LoadingScreen } from "./LoadingScreen";
import { prefetchScreens } from "./prefetch";

export function AppGate() {
  const client = useQueryClient();
  const status = useOnboardingStatus();
  // After the first drawn frame: the rest of the page is fetched while the user reads it.
  useEffect(prefetchScreens, []);
  const unread = useKeptSignInUnread();
  const signedIn = useHasSession();
  if (unread && !signedIn) return <KeptSignInUnread reason={unread} />;
  if (status.isLoading) return <LoadingScreen />;
  if (!status.isOnboardingComplete) {
    return (
      <OnboardingFlow
        initialStep={firstOnboardingStep(status.user)}
        onComplete={() => client.refetchQueries({ queryKey: queryKeys.user })}
      />
    );
  }
  // Until its chunk is in, the main application's place shows what the gate showed before it.
  return (
    <Suspense fallback={<LoadingScreen />}>
      <MainApp />
    </Suspense>
  );
}
