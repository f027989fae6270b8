import { later } from "@/chunks/later";

export const NoteTemplatesListView = later("The note templates", () =>
  import("./NoteTemplatesListView").then((m) => m.NoteTemplatesListView),
);
export const NoteTemplateEditor = later("The note template editor", () =>
  import("./NoteTemplateEditor").then((m) => m.NoteTemplateEditor),
);
