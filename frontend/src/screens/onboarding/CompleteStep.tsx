import { useRef, useState } from "react";
import { useMe } from "@/cloud/auth";
import { markOnboardingCompleted } from "@/state/onboarding";
import { Button } from "@/ui/Button";
import { Spinner } from "@/ui/Icons";
import { pictures } from "@/ui/pictures";

export function CompleteStep({ onStart }: { onStart: () => Promise<void> }) {
  const me = useMe();
  const [starting, setStarting] = useState(false);
  // A ref, not the state: a second press in the same frame must see the first.
  const started = useRef(false);

  async function start() {
    if (started.current) return;
    started.current = true;
    setStarting(true);
    try {
      const userId = me.data?.id;
      if (userId) markOnboardingCompleted(userId);
      await onStart();
    } finally {
      started.current = false;
      setStarting(false);
    }
  }

  return (
    <div data-screen="complete" className="flex flex-col items-center gap-6 text-center">
      <img src={pictures.check} alt="Setup complete" className="size-16" />
      <div className="flex flex-col gap-2">
        <h1 className="text-2xl font-semibold text-foreground">You're all set</h1>
        <p className="text-sm text-muted-foreground">
          We have completed setting up Kelm based on your preferences. Your digital assistant is ready to help you and
          learn alongside you.
        </p>
      </div>
      <Button className="w-full" disabled={starting} onClick={() => void start()}>
        {starting ? (
          <>
            <Spinner />
            Starting...
          </>
        ) : (
          "Start using Kelm"
        )}
      </Button>
    </div>
  );
}
