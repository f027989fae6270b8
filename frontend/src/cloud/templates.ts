// Note templates: the four calls and the pure rules the template screens rely on.

import { apiFetch } from "./client";

export interface NoteTemplate {
  id: string;
  name: string;
  body: string;
  isDefault: boolean;
  createdAt?: string;
  updatedAt?: string;
}

export const NEW_TEMPLATE_NAME = "New template";
export const NEW_TEMPLATE_BODY = "## Section\n\n";

const seg = encodeURIComponent;

export async function listNoteTemplates(): Promise<NoteTemplate[]> {
  const answer = await apiFetch<{ items?: NoteTemplate[] } | null>("/note-templates");
  return Array.isArray(answer?.items) ? answer.items : [];
}

export function createNoteTemplate(body: {
  name: string;
  body: string;
  setDefault: boolean;
}): Promise<{ id?: unknown } | null> {
  return apiFetch<{ id?: unknown } | null>("/note-templates", {
    method: "POST",
    body: { name: body.name, body: body.body, setDefault: body.setDefault },
  });
}

export type NoteTemplateUpdate = { name: string; body: string } | { setDefault: true };

export function updateNoteTemplate(id: string, update: NoteTemplateUpdate): Promise<unknown> {
  const body = "setDefault" in update ? { setDefault: true } : { name: update.name, body: update.body };
  return apiFetch(`/note-templates/${seg(id)}`, { method: "PATCH", body });
}

export function deleteNoteTemplate(id: string): Promise<unknown> {
  return apiFetch(`/note-templates/${seg(id)}`, { method: "DELETE" });
}

/** Up to three non-blank lines of the body, or "No content yet". */
export function templatePreview(body: string): string {
  const lines = body
    .trim()
    .split(/\r?\n/)
    .filter((line) => line.trim() !== "");
  const preview = lines.slice(0, 3).join("\n").trim();
  return preview || "No content yet";
}

function timeOf(text: string | undefined): number {
  const time = text ? Date.parse(text) : Number.NaN;
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/**
 * The template to open after a creation: the answer's id, else the newest of the
 * templates that were not listed before (latest of updatedAt and createdAt; the first
 * in the service's order on a tie), else none.
 */
export function createdTemplateId(
  answerId: unknown,
  before: readonly NoteTemplate[],
  after: readonly NoteTemplate[],
): string | null {
  if (typeof answerId === "string" && answerId) return answerId;
  const known = new Set(before.map((template) => template.id));
  let chosen: NoteTemplate | null = null;
  let chosenTime = Number.NEGATIVE_INFINITY;
  for (const template of after) {
    if (known.has(template.id)) continue;
    const time = Math.max(timeOf(template.updatedAt), timeOf(template.createdAt));
    if (chosen === null || time > chosenTime) {
      chosen = template;
      chosenTime = time;
    }
  }
  return chosen ? chosen.id : null;
}
