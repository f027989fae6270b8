import { useEffect, useState, type FormEvent } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { renameAppointment } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import { Button } from "@/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/ui/Dialog";
import { Spinner } from "@/ui/Icons";
import { Input } from "@/ui/Input";

export const DETAIL_RENAME_DESCRIPTION = "This title appears in your sidebar and here at the top of the note.";

export interface RenameAppointmentDialogProps {
  appointmentId: string | null;
  initialName: string;
  description: string;
  onClose: () => void;
}

export function RenameAppointmentDialog({
  appointmentId,
  initialName,
  description,
  onClose,
}: RenameAppointmentDialogProps) {
  const client = useQueryClient();
  const [title, setTitle] = useState(initialName);
  useEffect(() => setTitle(initialName), [appointmentId, initialName]);
  const rename = useMutation({
    mutationFn: ({ id, name }: { id: string; name: string }) => renameAppointment(id, name),
    onSuccess: (_answer, { id }) => {
      void client.invalidateQueries({ queryKey: queryKeys.appointments });
      void client.invalidateQueries({ queryKey: queryKeys.appointment(id) });
      onClose();
      toast("Title updated");
    },
    onError: () => toast.error("Failed to update title"),
  });

  function submit(event: FormEvent) {
    event.preventDefault();
    if (!appointmentId || rename.isPending) return;
    rename.mutate({ id: appointmentId, name: title });
  }

  return (
    <Dialog open={appointmentId !== null} onOpenChange={(open) => !open && !rename.isPending && onClose()}>
      <DialogContent>
        <form onSubmit={submit} className="grid gap-4">
          <DialogHeader>
            <DialogTitle>Rename appointment</DialogTitle>
            <DialogDescription>{description}</DialogDescription>
          </DialogHeader>
          <Input
            aria-label="Appointment title"
            placeholder="Appointment title"
            maxLength={255}
            value={title}
            disabled={rename.isPending}
            onChange={(event) => setTitle(event.target.value)}
            autoFocus
          />
          <DialogFooter>
            <Button type="button" variant="outline" disabled={rename.isPending} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={rename.isPending}>
              {rename.isPending ? (
                <>
                  <Spinner />
                  Saving…
                </>
              ) : (
                "Save"
              )}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
