// Bundled with the page: a start asks no outside host for anything.
import "@fontsource-variable/inter";
import { installFreshImporter } from "@/chunks/fresh";
import { startWindow } from "@/screens/frame/entry";
import "@/ui/theme.css";

// The page is an application surface, not a document: no browser context menu anywhere (a text
// field pastes with Ctrl+V).
document.addEventListener("contextmenu", (event) => event.preventDefault(), { capture: true });

export function isOverlayAddress(search: string): boolean {
  return new URLSearchParams(search).has("overlay");
}

// Before any chunk is asked for: the build's chunk imports go through it.
installFreshImporter();

// Two windows load this page: the overlay fetches only its progress card, the main window the
// application. Each is a chunk of its own, fetched with React at once: the entry holds no more
// than the choice, so nothing waits for it to run.
const root = document.getElementById("root")!;
if (isOverlayAddress(window.location.search)) {
  // See-through from the first frame: until its card's chunk has run, the page's own background
  // would fill the window.
  document.body.classList.add("overlay-mode");
  startWindow(root, true, () => import("@/screens/overlay/overlayWindow").then((m) => m.showOverlayWindow));
} else {
  startWindow(root, false, () => import("@/screens/frame/mainWindow").then((m) => m.showMainWindow));
}
