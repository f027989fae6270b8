// The onboarding's steps past the welcome, each fetched as a chunk of its own.

import { later } from "@/chunks/later";

export const LoginStep = later("The sign-in step", () => import("./LoginStep").then((m) => m.LoginStep));
export const ProfileStep = later("The profile step", () => import("./ProfileStep").then((m) => m.ProfileStep));
export const ChartingStep = later("The charting step", () => import("./ChartingStep").then((m) => m.ChartingStep));
export const MicInfoStep = later("The microphone step", () => import("./MicInfoStep").then((m) => m.MicInfoStep));
export const CompleteStep = later("The last onboarding step", () =>
  import("./CompleteStep").then((m) => m.CompleteStep),
);
