import { ConfirmDialog } from "./ConfirmDialog";

/** "Discard unsaved changes?" over a draft: keep editing, or drop the edits and go on. */
export function DiscardChangesDialog({
  open,
  description,
  onKeep,
  onDiscard,
}: {
  open: boolean;
  description: string;
  onKeep: () => void;
  onDiscard: () => void;
}) {
  return (
    <ConfirmDialog
      open={open}
      title="Discard unsaved changes?"
      description={description}
      cancelText="Keep editing"
      confirmText="Discard changes"
      onCancel={onKeep}
      onConfirm={onDiscard}
    />
  );
}
