import { Button } from "@/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/ui/Dialog";

export function LeaveSessionDialog({
  open,
  leaving,
  onStay,
  onLeave,
}: {
  open: boolean;
  leaving: boolean;
  onStay: () => void;
  onLeave: () => void;
}) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !leaving && onStay()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Leave Appointment?</DialogTitle>
          <DialogDescription>
            Are you sure you want to leave the current appointment? Any progress will be lost.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" disabled={leaving} onClick={onStay}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={leaving} onClick={onLeave}>
            Leave
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
