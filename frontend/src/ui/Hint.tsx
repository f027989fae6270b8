// A short text beside its trigger, shown on hover or focus. The tooltip's code is a chunk of its
// own, asked for once the screen is drawn: until it is in (or when it cannot be had) the trigger
// stands alone, working as ever.

import type { ReactElement } from "react";
import { later, useLoaded } from "@/chunks/later";

export interface HintProps {
  text: string;
  children: ReactElement;
  side?: "top" | "right" | "bottom" | "left";
  align?: "start" | "center" | "end";
  hidden?: boolean;
}

const Tip = later("A hint", () => import("./HintTip").then((m) => m.HintTip));

export function Hint(props: HintProps) {
  const Loaded = useLoaded(Tip);
  return Loaded ? <Loaded {...props} /> : props.children;
}
