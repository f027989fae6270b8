// The appointment screens' dates and clock times, written with date-fns: apart from the rest of
// the formatting, which the sidebar draws on the first screen, so that date-fns loads with these
// screens only.

import { format } from "date-fns";
import { validDate } from "./format";

/** "5th Mar, 2026 • 2:05 PM", or "" without a valid time. */
export function formatDetailStart(stamp: string | null | undefined): string {
  const date = validDate(stamp);
  return date ? format(date, "do MMM, yyyy '•' h:mm a") : "";
}

/** "2:05 PM", or "" without a valid time. */
export function formatClockTime(stamp: string | null | undefined): string {
  const date = validDate(stamp);
  return date ? format(date, "h:mm a") : "";
}

/** An appointment named for a choice between patients: its start and its patient, whichever are known. */
export function appointmentLabel(startedAt: string | null | undefined, patientName: string | null | undefined): string {
  const when = formatDetailStart(startedAt);
  const who = patientName?.trim() || "";
  if (when && who) return `${when} — ${who}`;
  if (when) return `${when} — no patient name`;
  return who || "No time or patient name recorded";
}
