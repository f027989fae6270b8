import type { ComponentProps } from "react";
import { cn } from "./cn";
import { fieldClasses } from "./Input";

export function Textarea({ className, ...props }: ComponentProps<"textarea">) {
  return (
    <textarea
      data-slot="textarea"
      className={cn(fieldClasses, "field-sizing-content flex min-h-16 py-2", className)}
      {...props}
    />
  );
}
