// What the main window shows: "Loading..." while the signed-in user is fetched, the
// onboarding until that user has finished it, then the main application.

import { useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "@/cloud/queryKeys";
import { MainApp } from "@/screens/main/MainApp";
import { OnboardingFlow } from "@/screens/onboarding/OnboardingFlow";
import { firstOnboardingStep, useOnboardingStatus } from "@/state/onboardingStatus";
import { LoadingScreen } from "./LoadingScreen";

export function AppGate() {
  const client = useQueryClient();
  const status = useOnboardingStatus();
  if (status.isLoading) return <LoadingScreen />;
  if (!status.isOnboardingComplete) {
    return (
      <OnboardingFlow
        initialStep={firstOnboardingStep(status.user)}
        onComplete={() => client.refetchQueries({ queryKey: queryKeys.user })}
      />
    );
  }
  return <MainApp />;
}
