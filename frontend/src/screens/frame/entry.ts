// The first step of each window: fetch the window's own chunk, and when it cannot be had, say so
// in plain elements (the chunk holds the component framework, so nothing else can draw).

import { invoke } from "@/bridge/bridge";
import { loadWithRetry } from "@/chunks/retry";

type ShowWindow = (root: HTMLElement) => void;

function element(tag: string, className: string, text?: string): HTMLElement {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function showMainFailure(root: HTMLElement): void {
  const page = element("div", "flex h-svh w-full flex-col items-center justify-center gap-3 bg-white p-6 text-center");
  page.setAttribute("role", "alert");
  page.dataset.screenFailure = "entry";
  page.append(
    element("p", "text-sm font-semibold", "Kelm could not load its window."),
    element("p", "max-w-sm text-xs text-muted-foreground", "Reload to try again; if it keeps failing, reinstall Kelm."),
  );
  const reload = element("button", "rounded-[12px] bg-blue-500 px-4 py-2 text-xs font-semibold text-white", "Reload");
  reload.addEventListener("click", () => window.location.reload());
  page.append(reload);
  root.replaceChildren(page);
}

// Without its card the overlay cannot show the run or its X, so the run is stopped before it
// types anything, and the card's place says why.
function showOverlayFailure(root: HTMLElement): void {
  const executionId = new URLSearchParams(window.location.search).get("eid");
  if (executionId)
    invoke("cancel_workflow", { executionId }).catch((failure) =>
      console.error("overlay could not stop its run:", failure),
    );
  const card = element("div", "overlay-card flex items-start gap-2");
  card.setAttribute("role", "alert");
  card.dataset.screenFailure = "entry";
  card.append(
    element(
      "p",
      "min-w-0 flex-1 text-[12px] text-white",
      "The progress card could not be loaded, so the run was stopped. Nothing was typed into EXACT.",
    ),
  );
  const close = element("button", "text-[12px] text-white/60 hover:text-white", "✕");
  close.setAttribute("aria-label", "Close");
  close.addEventListener("click", () => {
    invoke("plugin:window|close", { label: "progress-overlay" }).catch(() => undefined);
  });
  card.append(close);
  const page = element("div", "overlay-root");
  page.append(card);
  root.replaceChildren(page);
}

export function startWindow(root: HTMLElement, overlay: boolean, load: () => Promise<ShowWindow>): void {
  loadWithRetry(load).then(
    (show) => show(root),
    (failure) => {
      console.error("the window's chunk could not be loaded:", failure);
      (overlay ? showOverlayFailure : showMainFailure)(root);
    },
  );
}
