// Injected into every page of both desktop hosts, before the page's own scripts: the keys that
// would reload the page (and lose a live appointment) do nothing, Ctrl+wheel does not zoom, and
// the runtime's context menu opens only in a text field (where the host offers just the edit
// items). The hosts turn the runtime's zoom off; this covers what a runtime has no setting for.
(function () {
  if (window.__KELM_PAGE_GUARD__) return;
  window.__KELM_PAGE_GUARD__ = true;
  function reloads(e) {
    var key = e.key || "";
    if (key === "F5" || key === "BrowserRefresh" || e.code === "F5")
      return true;
    // The runtime reloads on the physical R key whatever letter the layout puts there
    // (Cyrillic, Greek, Hebrew), so the key's place counts as well as its letter.
    return (
      (e.ctrlKey || e.metaKey) &&
      !e.altKey &&
      (key === "r" || key === "R" || e.code === "KeyR")
    );
  }
  window.addEventListener(
    "keydown",
    function (e) {
      if (reloads(e)) e.preventDefault();
    },
    true,
  );
  function textField(target) {
    var el = target && target.nodeType === 1 ? target : target && target.parentElement;
    if (!el) return false;
    if (el.isContentEditable || el.tagName === "TEXTAREA") return true;
    return el.tagName === "INPUT" && /^(text|search|email|url|tel|password|number)$/.test(el.type);
  }
  window.addEventListener(
    "contextmenu",
    function (e) {
      if (!textField(e.target)) e.preventDefault();
    },
    true,
  );
  window.addEventListener(
    "wheel",
    function (e) {
      if (e.ctrlKey) e.preventDefault();
    },
    { capture: true, passive: false },
  );
})();
