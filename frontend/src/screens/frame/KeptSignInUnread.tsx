// Shown in place of the welcome while the sign-in kept on this computer cannot be read: a locked
// keyring, or one that does not answer, may still hold it, so the page does not read that as
// signed out, nor start a new sign-in over it without saying so.

import { useState } from "react";
import { Button } from "@/ui/Button";
import { retryKeptSignIn, setAsideKeptSignIn } from "@/cloud/client";

export const KEYRING_LOCKED_TITLE = "The system keyring is locked";
export const KEYRING_SILENT_TITLE = "The system keyring is not answering";

export function KeptSignInUnread({ reason }: { reason: string }) {
  const [trying, setTrying] = useState(false);
  const locked = /\blocked\b/i.test(reason);
  const retry = () => {
    setTrying(true);
    void retryKeptSignIn().finally(() => setTrying(false));
  };
  return (
    <div
      data-screen="kept-sign-in-unread"
      className="flex h-svh w-full flex-col items-center justify-center gap-4 bg-white p-8 text-center"
    >
      <h1 className="text-xl font-semibold">{locked ? KEYRING_LOCKED_TITLE : KEYRING_SILENT_TITLE}</h1>
      <p className="max-w-md text-sm text-muted-foreground">
        {locked
          ? "Kelm keeps your sign-in in the system keyring, which is locked. Unlock it, then try again."
          : "Kelm keeps your sign-in in the system keyring, which did not answer. Check that it is running, then try again."}
      </p>
      <p role="status" className="max-w-md text-xs text-muted-foreground">
        {reason}
      </p>
      <Button onClick={retry} disabled={trying}>
        {trying ? "Trying..." : "Try again"}
      </Button>
      <div className="mt-6 flex max-w-md flex-col items-center gap-2">
        <p className="text-xs text-muted-foreground">Signing in again replaces the sign-in the keyring keeps.</p>
        <Button variant="outline" size="sm" onClick={setAsideKeptSignIn} disabled={trying}>
          Sign in again instead
        </Button>
      </div>
    </div>
  );
}
