import { Button } from "./Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./Dialog";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  description: string;
  cancelText?: string;
  confirmText: string;
  /** While the step runs: neither button, nor closing the dialog, takes effect. */
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/** A question before a step that cannot be undone: the way back, or the step. */
export function ConfirmDialog({
  open,
  title,
  description,
  cancelText = "Cancel",
  confirmText,
  busy = false,
  onCancel,
  onConfirm,
}: ConfirmDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onCancel()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onCancel}>
            {cancelText}
          </Button>
          <Button variant="destructive" disabled={busy} onClick={onConfirm}>
            {confirmText}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
