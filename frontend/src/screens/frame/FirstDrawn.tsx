import { useEffect } from "react";
import { tellHostDrawn } from "@/bridge/bridge";

/** Tells the host once the window's first screen is committed. */
export function FirstDrawn() {
  useEffect(tellHostDrawn, []);
  return null;
}
