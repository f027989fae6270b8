import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { deleteNoteTemplate, listNoteTemplates, updateNoteTemplate, type NoteTemplate } from "@/cloud/templates";
import { errorText } from "@/errors";
import { Button } from "@/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/ui/Dialog";
import { DiscardChangesDialog } from "@/ui/DiscardChangesDialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/ui/DropdownMenu";
import { ArrowLeftIcon, EllipsisIcon, Spinner, TrashIcon } from "@/ui/Icons";
import { Input } from "@/ui/Input";
import { Textarea } from "@/ui/Textarea";
import type { DraftNavigationGuard } from "@/state/navigationGuard";

export interface NoteTemplateEditorProps {
  templateId: string;
  onBack: () => void;
  onDraftNavigationGuardChange?: (guard: DraftNavigationGuard | null) => void;
}

export function NoteTemplateEditor({ templateId, onBack, onDraftNavigationGuardChange }: NoteTemplateEditorProps) {
  const [loaded, setLoaded] = useState<NoteTemplate | null>(null);
  const [loading, setLoading] = useState(true);
  const [name, setName] = useState("");
  const [body, setBody] = useState("");
  const [saving, setSaving] = useState(false);
  const [discardOpen, setDiscardOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const loadCount = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++loadCount.current;
    setLoading(true);
    let found: NoteTemplate | null = null;
    try {
      found = (await listNoteTemplates()).find((template) => template.id === templateId) ?? null;
    } catch (failure) {
      toast.error("Could not load template", { description: errorText(failure) });
    }
    if (ticket !== loadCount.current) return;
    setLoaded(found);
    setName(found?.name ?? "");
    setBody(found?.body ?? "");
    setLoading(false);
  }, [templateId]);

  useEffect(() => {
    void load();
  }, [load]);

  const dirty = loaded !== null && (name !== loaded.name || body !== loaded.body);

  const guardChange = useRef(onDraftNavigationGuardChange);
  useEffect(() => {
    guardChange.current = onDraftNavigationGuardChange;
  });
  useEffect(() => {
    if (!dirty || !loaded) {
      guardChange.current?.(null);
      return;
    }
    guardChange.current?.({
      active: true,
      onDiscardDraft: () => {
        setName(loaded.name);
        setBody(loaded.body);
      },
    });
  }, [dirty, loaded]);
  useEffect(() => () => guardChange.current?.(null), []);

  async function save() {
    if (!loaded || saving) return;
    setSaving(true);
    try {
      await updateNoteTemplate(loaded.id, { name, body });
      toast("Template saved");
      onBack();
    } catch (failure) {
      toast.error("Save failed", { description: errorText(failure) });
    } finally {
      setSaving(false);
    }
  }

  // Only the mark is read again: the fields may hold a draft that a full reload would drop.
  async function reloadDefaultMark() {
    let found: NoteTemplate | undefined;
    try {
      found = (await listNoteTemplates()).find((template) => template.id === templateId);
    } catch (failure) {
      toast.error("Could not load template", { description: errorText(failure) });
      return;
    }
    if (found) setLoaded((current) => (current ? { ...current, isDefault: found.isDefault } : current));
  }

  async function setAsDefault() {
    if (!loaded) return;
    try {
      await updateNoteTemplate(loaded.id, { setDefault: true });
      toast("Default template updated");
      await reloadDefaultMark();
    } catch (failure) {
      toast.error("Could not set default", { description: errorText(failure) });
    }
  }

  async function confirmDelete() {
    if (!loaded || loaded.isDefault || deleting) return;
    setDeleting(true);
    try {
      await deleteNoteTemplate(loaded.id);
      toast("Template deleted");
      setDeleteOpen(false);
      onBack();
    } catch (failure) {
      toast.error("Delete failed", { description: errorText(failure) });
    } finally {
      setDeleting(false);
    }
  }

  if (loading) {
    return (
      <div className="flex items-center gap-2 p-8 text-sm text-muted-foreground">
        <Spinner />
        Loading…
      </div>
    );
  }
  if (!loaded) {
    return <div className="p-8 text-sm text-muted-foreground">This template no longer exists.</div>;
  }

  return (
    <div data-screen="note-template-editor" className="mx-auto flex w-full max-w-5xl flex-col gap-4 p-8">
      <div data-toolbar-clear="" className="flex items-center gap-3">
        <Button variant="ghost" size="icon" aria-label="Back" onClick={() => (dirty ? setDiscardOpen(true) : onBack())}>
          <ArrowLeftIcon />
        </Button>
        <Input
          aria-label="Template name"
          value={name}
          onChange={(event) => setName(event.target.value)}
          className="max-w-md text-base font-medium"
        />
        <div className="ml-auto flex items-center gap-2">
          <Button onClick={save} disabled={saving}>
            {saving && <Spinner />}
            Save Template
          </Button>
          {!loaded.isDefault && (
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="outline" size="icon" aria-label="Template actions">
                  <EllipsisIcon />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end">
                <DropdownMenuItem onSelect={() => void setAsDefault()}>Set as default</DropdownMenuItem>
                <DropdownMenuItem variant="destructive" onSelect={() => setDeleteOpen(true)}>
                  <TrashIcon />
                  Delete
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          )}
        </div>
      </div>
      <Textarea
        aria-label="Template body"
        spellCheck={false}
        value={body}
        onChange={(event) => setBody(event.target.value)}
        className="min-h-[420px] resize-y font-mono text-sm [field-sizing:fixed]"
      />

      <DiscardChangesDialog
        open={discardOpen}
        description="You have edits that have not been saved. If you leave now, those changes will be lost."
        onKeep={() => setDiscardOpen(false)}
        onDiscard={() => {
          setDiscardOpen(false);
          onBack();
        }}
      />

      <Dialog open={deleteOpen} onOpenChange={(open) => !deleting && setDeleteOpen(open)}>
        <DialogContent
          showCloseButton={!deleting}
          onEscapeKeyDown={(event) => deleting && event.preventDefault()}
          onPointerDownOutside={(event) => deleting && event.preventDefault()}
          onInteractOutside={(event) => deleting && event.preventDefault()}
        >
          <DialogHeader>
            <DialogTitle>Delete template?</DialogTitle>
            <DialogDescription>
              {`This will permanently remove "${loaded.name}". This cannot be undone.`}
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" disabled={deleting} onClick={() => setDeleteOpen(false)}>
              Cancel
            </Button>
            <Button variant="destructive" disabled={deleting} onClick={confirmDelete}>
              {deleting && <Spinner />}
              Delete Template
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
