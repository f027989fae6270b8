import { useEffect, useState } from "react";
import { toast } from "sonner";
import {
  NEW_TEMPLATE_BODY,
  NEW_TEMPLATE_NAME,
  createNoteTemplate,
  createdTemplateId,
  listNoteTemplates,
  templatePreview,
  type NoteTemplate,
} from "@/cloud/templates";
import { errorText } from "@/errors";
import { Badge } from "@/ui/Badge";
import { Button } from "@/ui/Button";
import { NewNoteDrawing, Spinner } from "@/ui/Icons";

export function NoteTemplatesListView({ onOpenTemplate }: { onOpenTemplate: (id: string) => void }) {
  const [templates, setTemplates] = useState<NoteTemplate[]>([]);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    let current = true;
    listNoteTemplates()
      .then((items) => current && setTemplates(items))
      .catch((failure) => current && toast.error("Could not load templates", { description: errorText(failure) }))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, []);

  async function createTemplate() {
    if (creating) return;
    setCreating(true);
    try {
      const before = await listNoteTemplates();
      const answer = await createNoteTemplate({ name: NEW_TEMPLATE_NAME, body: NEW_TEMPLATE_BODY, setDefault: false });
      const after = await listNoteTemplates();
      setTemplates(after);
      const id = createdTemplateId(answer?.id, before, after);
      if (id) {
        onOpenTemplate(id);
        toast("Template created");
      } else {
        toast.error("Template created but editor could not be opened");
      }
    } catch (failure) {
      toast.error("Could not create template", { description: errorText(failure) });
    } finally {
      setCreating(false);
    }
  }

  return (
    <div data-screen="note-templates" className="mx-auto flex w-full max-w-6xl flex-col gap-6 p-8">
      <div className="flex items-center justify-between gap-4">
        <h1 className="text-2xl font-semibold text-foreground">Note templates</h1>
        <Button size="sm" onClick={createTemplate} disabled={creating}>
          {creating ? <Spinner /> : <NewNoteDrawing className="size-4" />}
          New Template
        </Button>
      </div>
      {loading ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          Loading…
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
          {templates.map((template) => (
            <button
              key={template.id}
              type="button"
              data-template-id={template.id}
              onClick={() => onOpenTemplate(template.id)}
              className="flex flex-col gap-3 rounded-xl border bg-card p-4 text-left shadow-sm transition-shadow hover:shadow-md"
            >
              <div className="flex min-w-0 items-center gap-2">
                <span className="truncate font-medium text-foreground">{template.name}</span>
                {template.isDefault && <Badge variant="secondary">Default</Badge>}
              </div>
              <p className="line-clamp-3 font-mono text-xs whitespace-pre-line text-muted-foreground">
                {templatePreview(template.body)}
              </p>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
