// Which links may leave the page: http(s), mailto and tel addresses open outside it, anything
// else does nothing. Kept apart from the markdown renderer, which the first screen does not load.

import { toast } from "sonner";
import { invoke, isInDesktopShell } from "@/bridge/bridge";
import { errorText } from "@/errors";

const OUTSIDE_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** The address when it may be opened outside the page, else null. */
export function outsideLinkTarget(href: string | undefined | null): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return OUTSIDE_SCHEMES.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

export const LINK_NOT_OPENED = "Could not open the link";

/**
 * In the desktop shell the system's opener takes the address and says whether it could open
 * it: a failure is shown, not dropped. In a browser the browser opens it.
 */
export function openOutside(href: string | undefined | null): void {
  const target = outsideLinkTarget(href);
  if (!target) return;
  if (!isInDesktopShell()) {
    window.open(target, "_blank", "noopener,noreferrer");
    return;
  }
  invoke("plugin:opener|open_url", { url: target }).catch((failure) =>
    toast.error(LINK_NOT_OPENED, { description: errorText(failure) }),
  );
}
