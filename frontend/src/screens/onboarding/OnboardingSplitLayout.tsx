import type { ReactNode } from "react";
import { pictures } from "@/ui/pictures";
import { ArrowLeftIcon } from "@/ui/Icons";

/** The split screen of the onboarding steps after the welcome: the step left, the maze right. */
export function OnboardingSplitLayout({ children, onBack }: { children: ReactNode; onBack?: () => void }) {
  return (
    <div data-screen="onboarding-step" className="flex h-svh w-full bg-background">
      <div className="flex w-1/2 min-w-0 flex-col px-10 py-8">
        <div className="h-6 shrink-0">
          {onBack && (
            <button
              type="button"
              onClick={onBack}
              className="inline-flex items-center gap-1.5 text-sm text-muted-foreground hover:text-foreground"
            >
              <ArrowLeftIcon className="size-4" />
              Back
            </button>
          )}
        </div>
        <div className="flex flex-1 items-center justify-center overflow-y-auto">
          <div className="w-full max-w-sm">{children}</div>
        </div>
      </div>
      <div className="relative w-1/2 overflow-hidden">
        <img src={pictures.maze} alt="Maze background" className="absolute inset-0 size-full object-cover" />
        <img
          src={pictures.whiteWordmark}
          alt="Kelm"
          className="absolute bottom-8 left-1/2 h-8 w-auto -translate-x-1/2"
        />
      </div>
    </div>
  );
}
