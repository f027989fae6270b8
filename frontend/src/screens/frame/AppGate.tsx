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

/** Once the screen beside it is drawn, the rest of the page is fetched while the user reads it. */
function PrefetchScreens() {
  useEffect(prefetchScreens, []);
  return null;
}

export function AppGate() {
  const client = useQueryClient();
  const status = useOnboardingStatus();
  // A signed-in user is fetched first, and most often goes on to the main application: its chunk
  // alone comes meanwhile.
  useEffect(() => {
    if (status.isLoading) MainApp.fetch().catch(() => {});
  }, [status.isLoading]);
  const unread = useKeptSignInUnread();
  const signedIn = useHasSession();
  if (unread && !signedIn) {
    return (
      <>
        <KeptSignInUnread reason={unread} />
        <PrefetchScreens />
      </>
    );
  }
  if (status.isLoading) return <LoadingScreen />;
  if (!status.isOnboardingComplete) {
    return (
      <>
        <OnboardingFlow
          initialStep={firstOnboardingStep(status.user)}
          onComplete={() => client.refetchQueries({ queryKey: queryKeys.user })}
        />
        <PrefetchScreens />
      </>
    );
  }
  // Until its chunk is in, the main application's place shows what the gate showed before it.
  return (
    <Suspense fallback={<LoadingScreen />}>
      <MainApp />
      <PrefetchScreens />
    </Suspense>
  );
}
