import { toast } from "sonner";
import { signOut } from "@/cloud/client";
import { errorText } from "@/errors";

/**
 * The user's sign-out: a fresh page once the kept sign-in is gone. When the store could not remove
 * it, the page stays (signed out) and says so until the user closes the message.
 */
export async function signOutAndReload(): Promise<void> {
  try {
    await signOut();
  } catch (failure) {
    toast.error("The sign-in saved on this computer could not be removed", {
      description: `It may sign you in again the next time Kelm starts (${errorText(failure)}).`,
      duration: Infinity,
      closeButton: true,
    });
    return;
  }
  window.location.reload();
}
