import type { ComponentProps } from "react";
import { Toaster as Sonner } from "sonner";

/** The page's one toast host: bottom right, rich colours. */
export function Toaster(props: ComponentProps<typeof Sonner>) {
  return <Sonner position="bottom-right" richColors className="toaster group" {...props} />;
}
