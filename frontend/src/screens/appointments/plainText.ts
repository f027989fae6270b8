// A Markdown note as plain text for the clipboard: markers go, the words stay.

export function markdownToPlainText(markdown: string): string {
  let text = markdown;
  text = text.replace(/^[ \t]*[-*_]{3,}[ \t]*$/gm, "");
  text = text.replace(/<[^>]*>/g, "");
  text = text.replace(/```[\s\S]*?```/g, "");
  text = text.replace(/`([^`\n]*)`/g, "$1");
  text = text.replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1");
  text = text.replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  text = text.replace(/^> /gm, "");
  text = text.replace(/^#{1,6}[ \t]+/gm, "");
  text = text.replace(/\*\*(.+?)\*\*/g, "$1");
  text = text.replace(/__(.+?)__/g, "$1");
  text = text.replace(/\*(.+?)\*/g, "$1");
  text = text.replace(/_(.+?)_/g, "$1");
  text = text.replace(/~~(.+?)~~/g, "$1");
  text = text.replace(/^[ \t]*[-*+][ \t]+/gm, "");
  text = text.replace(/^[ \t]*\d+\.[ \t]+/gm, "");
  text = text.replace(/\n{3,}/g, "\n\n");
  return text.trim();
}

// Writes text that is still on its way. WebKit lets a page write the clipboard only within the
// click that asked, so the write starts at once with the text as a promise; an engine without
// ClipboardItem takes the text once it is there.
export async function copyTextWhenReady(text: Promise<string>): Promise<void> {
  if (typeof ClipboardItem !== "undefined" && typeof navigator.clipboard.write === "function") {
    const blob = text.then((t) => new Blob([t], { type: "text/plain" }));
    await navigator.clipboard.write([new ClipboardItem({ "text/plain": blob })]);
    return;
  }
  await navigator.clipboard.writeText(await text);
}
