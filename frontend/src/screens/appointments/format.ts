// How the appointment screens and the sidebar write times, durations and dates. A missing
// or unreadable time stamp reads as "--" (or nothing where a screen shows nothing),
// never as "Invalid Date".

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"] as const;

/** The time stamp as a date, or null when it is missing or not a valid time. */
export function validDate(stamp: string | null | undefined): Date | null {
  if (typeof stamp !== "string" || !stamp) return null;
  const date = new Date(stamp);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatDurationMinutes(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "-- mins";
  const minutes = Math.round(seconds / 60);
  if (minutes < 1) return "<1 min";
  return minutes === 1 ? "1 min" : `${minutes} mins`;
}

export function formatPlayerTime(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "00:00";
  const whole = Math.floor(seconds);
  const minutes = Math.floor(whole / 60);
  return `${String(minutes).padStart(2, "0")}:${String(whole % 60).padStart(2, "0")}`;
}

export function formatRelativeTime(stamp: string | null | undefined, now: number = Date.now()): string {
  const date = validDate(stamp);
  if (!date) return "--";
  const minutes = Math.floor((now - date.getTime()) / 60_000);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return date.toLocaleDateString();
}

/** The list row's date tile: the month's short name and the two-digit day. */
export function dateTile(stamp: string | null | undefined): { month: string; day: string } {
  const date = validDate(stamp);
  if (!date) return { month: "--", day: "--" };
  return { month: MONTHS[date.getMonth()], day: String(date.getDate()).padStart(2, "0") };
}

export function greetingForHour(hour: number): string {
  if (hour < 12) return "Good Morning";
  if (hour < 17) return "Good Afternoon";
  return "Good Evening";
}

export const UNTITLED_APPOINTMENT = "Untitled appointment";

/** The sidebar's name of an appointment: an empty or missing name is "Untitled appointment". */
export function sidebarTitle(patientName: string | null | undefined): string {
  return patientName ? patientName : UNTITLED_APPOINTMENT;
}

/** The list's and detail's title: only a missing name is "Untitled appointment". */
export function screenTitle(patientName: string | null | undefined): string {
  return patientName ?? UNTITLED_APPOINTMENT;
}
