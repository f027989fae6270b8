/** What an editing screen reports while it holds unsaved edits; null while it holds none. */
export interface DraftNavigationGuard {
  active: true;
  onDiscardDraft: () => void;
}
