import type { ReactElement } from "react";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/ui/DropdownMenu";
import { PencilIcon, TrashIcon } from "@/ui/Icons";

/** A sidebar appointment's options behind its button. */
export function AppointmentMenu({
  trigger,
  defaultOpen,
  onRename,
  onDelete,
}: {
  trigger: ReactElement;
  /** Open at once: the button was pressed before the menu was in. */
  defaultOpen?: boolean;
  onRename: () => void;
  onDelete: () => void;
}) {
  return (
    <DropdownMenu defaultOpen={defaultOpen}>
      <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
      <DropdownMenuContent align="end" onClick={(event) => event.stopPropagation()}>
        <DropdownMenuItem onSelect={onRename}>
          <PencilIcon />
          Rename
        </DropdownMenuItem>
        <DropdownMenuItem variant="destructive" onSelect={onDelete}>
          <TrashIcon />
          Delete
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
