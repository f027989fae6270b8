// What this page is sending of each appointment: a live end's recording and end, or a leftover's
// being finished. The Summary tab reads it to say what is happening; after a reload none of it is
// known, and the tab falls back on the appointment's own times.

import { useSyncExternalStore } from "react";

export type SendingStep = "recording" | "end";

export interface AppointmentSending {
  /** What a try sends now; null between tries. */
  step: SendingStep | null;
  /** The end reached the service (by this page, or by an earlier run that said so). */
  ended: boolean;
  /** When this page's end reached the service; null when it was not this page's. */
  endSentAt: number | null;
  /** Why something waits for another try; null while nothing waits. */
  unsent: string | null;
}

const NOTHING: AppointmentSending = { step: null, ended: false, endSentAt: null, unsent: null };

const records = new Map<string, AppointmentSending>();
/** Who tries an unsent appointment again: its "Try again". */
const retries = new Map<string, () => Promise<void>>();
const watchers = new Set<() => void>();
let version = 0;

function update(appointmentId: string, change: Partial<AppointmentSending>): void {
  records.set(appointmentId, { ...(records.get(appointmentId) ?? NOTHING), ...change });
  version += 1;
  for (const watcher of [...watchers]) watcher();
}

export function sendingOf(appointmentId: string): AppointmentSending {
  return records.get(appointmentId) ?? NOTHING;
}

/** A try sends this step now (null: the try is over). */
export function sendingStep(appointmentId: string, step: SendingStep | null, ended = false): void {
  update(appointmentId, ended ? { step, ended } : { step });
}

export function endSent(appointmentId: string, at = Date.now()): void {
  update(appointmentId, { ended: true, endSentAt: at });
}

/** Something waits for another try, which `retry` makes; null: nothing waits any more. */
export function waitsUnsent(appointmentId: string, reason: string | null, retry?: () => Promise<void>): void {
  if (reason === null) retries.delete(appointmentId);
  else if (retry) retries.set(appointmentId, retry);
  if (sendingOf(appointmentId).unsent !== reason) update(appointmentId, { unsent: reason });
}

/** Every appointment that `retry` said unsent and that is not among these waits no more. */
export function unsentNow(retry: () => Promise<void>, reasons: Map<string, string>): void {
  for (const [appointmentId, own] of [...retries]) {
    if (own === retry && !reasons.has(appointmentId)) waitsUnsent(appointmentId, null);
  }
  for (const [appointmentId, reason] of reasons) waitsUnsent(appointmentId, reason, retry);
}

/** "Try again" of an appointment not sent yet. */
export function retrySending(appointmentId: string): Promise<void> {
  return retries.get(appointmentId)?.() ?? Promise.resolve();
}

export function useAppointmentSending(appointmentId: string | null | undefined): AppointmentSending {
  useSyncExternalStore(
    (watcher) => {
      watchers.add(watcher);
      return () => watchers.delete(watcher);
    },
    () => version,
  );
  return appointmentId ? sendingOf(appointmentId) : NOTHING;
}
