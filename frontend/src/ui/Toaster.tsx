import type { ComponentProps } from "react";
import { Toaster as Sonner } from "sonner";

/** A screen with controls at its bottom centre raises the toasts above them while it shows. */
export const TOAST_BOTTOM_VAR = "--kelm-toast-bottom";

/** The page's one toast host: bottom right, rich colours. */
export function Toaster(props: ComponentProps<typeof Sonner>) {
  return (
    <Sonner
      position="bottom-right"
      richColors
      className="toaster group"
      offset={{ bottom: `var(${TOAST_BOTTOM_VAR}, 24px)` }}
      mobileOffset={{ bottom: `var(${TOAST_BOTTOM_VAR}, 16px)` }}
      {...props}
    />
  );
}
