import { Suspense, useState } from "react";
import { LoadingScreen } from "@/screens/frame/LoadingScreen";
import { ScreenBoundary } from "@/screens/frame/ScreenBoundary";
import type { OnboardingStep } from "@/state/onboardingStatus";
import { ChartingStep, CompleteStep, LoginStep, MicInfoStep, ProfileStep } from "./laterScreens";
import { OnboardingSplitLayout } from "./OnboardingSplitLayout";
import { WelcomeStep } from "./WelcomeStep";

const BACK: Partial<Record<OnboardingStep, OnboardingStep>> = {
  login: "welcome",
  profile: "login",
  charting: "profile",
  "mic-info": "charting",
};

export interface OnboardingFlowProps {
  initialStep?: OnboardingStep;
  onComplete: () => Promise<void>;
}

export function OnboardingFlow({ initialStep = "welcome", onComplete }: OnboardingFlowProps) {
  // The step the flow opened at keeps no "Back", even when the gate's choice moves on.
  const [firstStep] = useState<OnboardingStep>(initialStep);
  const [step, setStep] = useState<OnboardingStep>(initialStep);
  if (step === "welcome") return <WelcomeStep onGetStarted={() => setStep("login")} />;

  const backTo = step === firstStep ? undefined : BACK[step];
  const onBack = backTo ? () => setStep(backTo) : undefined;
  return (
    <OnboardingSplitLayout onBack={onBack}>
      {/* The split layout stands while a step's chunk is still on its way. */}
      <ScreenBoundary key={step}>
        <Suspense fallback={<LoadingScreen pane />}>
          {step === "login" && <LoginStep email="" onBack={onBack} onNext={() => setStep("profile")} />}
          {step === "profile" && <ProfileStep onBack={onBack} onNext={() => setStep("charting")} />}
          {step === "charting" && <ChartingStep onBack={onBack} onNext={() => setStep("mic-info")} />}
          {step === "mic-info" && <MicInfoStep onBack={onBack} onNext={() => setStep("complete")} />}
          {step === "complete" && <CompleteStep onStart={onComplete} />}
        </Suspense>
      </ScreenBoundary>
    </OnboardingSplitLayout>
  );
}
