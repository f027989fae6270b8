/** What an editing screen reports while it holds unsaved edits; null while it holds none. */
export interface DraftNavigationGuard {
  active: true;
  onDiscardDraft: () => void;
}

export type NavigationAction = () => void | Promise<void>;

export type PendingNavigation =
  | { kind: "appointment-session"; action: NavigationAction }
  | { kind: "unsaved-draft"; action: NavigationAction; onDiscardDraft: () => void };

/** What a navigation needs first: nothing, leaving the session, or dropping a draft. */
export function guardFor(
  inAppointmentSession: boolean,
  draft: DraftNavigationGuard | null,
  action: NavigationAction,
): PendingNavigation | null {
  if (inAppointmentSession) return { kind: "appointment-session", action };
  if (draft?.active) return { kind: "unsaved-draft", action, onDiscardDraft: draft.onDiscardDraft };
  return null;
}
