// Where the signed-in user stands in the onboarding: derived from the current user and
// the user's onboarding flag, so every change of either re-decides what the gate shows.

import { useLoginWithToken, useMe } from "@/cloud/auth";
import { useHasSession } from "@/cloud/client";
import type { UserRecord } from "@/cloud/records";
import { markOnboardingCompleted, useOnboardingCompleted } from "./onboarding";

export type OnboardingStep = "welcome" | "login" | "profile" | "charting" | "mic-info" | "complete";

export interface OnboardingStatus {
  isLoading: boolean;
  user: UserRecord | null;
  isProfileComplete: boolean;
  isOnboardingComplete: boolean;
}

export function isProfileComplete(user: UserRecord | null | undefined): boolean {
  return Boolean(user && user.firstName && user.lastName);
}

/** The first step for a user who has not finished the onboarding. */
export function firstOnboardingStep(user: UserRecord | null | undefined): OnboardingStep {
  if (!user) return "welcome";
  return isProfileComplete(user) ? "charting" : "profile";
}

export function useOnboardingStatus(): OnboardingStatus {
  const session = useHasSession();
  const me = useMe();
  const user = me.data ?? null;
  const flag = useOnboardingCompleted(user?.id);
  const profileComplete = isProfileComplete(user);
  return {
    isLoading: session && me.isPending,
    user,
    isProfileComplete: profileComplete,
    isOnboardingComplete: profileComplete && flag,
  };
}

/** The sign-in by link: a user whose profile is already complete has finished the onboarding. */
export function useLinkSignIn() {
  return useLoginWithToken(({ user }) => {
    if (user?.id && isProfileComplete(user)) markOnboardingCompleted(user.id);
  });
}
