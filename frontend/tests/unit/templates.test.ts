import { describe, expect, it } from "vitest";
import { createdTemplateId, templatePreview, type NoteTemplate } from "@/cloud/templates";

describe("template previews", () => {
  it.each([
    ["\n\nFirst\n\nSecond\r\nThird\nFourth", "First\nSecond\nThird"],
    ["", "No content yet"],
    ["\n  \n\t\n", "No content yet"],
    ["## Section\n\n", "## Section"],
    ["  a  \n b ", "a  \n b"],
  ])("%j previews as %j", (body, preview) => {
    expect(templatePreview(body)).toBe(preview);
  });
});

describe("the template opened after a creation", () => {
  const t = (id: string, updatedAt?: string, createdAt?: string): NoteTemplate => ({
    id,
    name: id,
    body: "",
    isDefault: false,
    updatedAt,
    createdAt,
  });
  const before = [t("old", "2026-05-01T00:00:00Z")];
  it.each([
    ["the answer's id", "new-id", [t("x")], "new-id"],
    [
      "the newest new one",
      undefined,
      [...before, t("a", "2026-01-01T00:00:00Z"), t("b", undefined, "2026-02-01T00:00:00Z")],
      "b",
    ],
    ["the first on a tie", "", [t("a", "2026-01-01T00:00:00Z"), t("b", "2026-01-01T00:00:00Z")], "a"],
    ["a new one without times", 42, [...before, t("n")], "n"],
    ["none when nothing is new", null, before, null],
  ])("is %s", (_name, answerId, after, expected) => {
    expect(createdTemplateId(answerId, before, after)).toBe(expected);
  });
});
