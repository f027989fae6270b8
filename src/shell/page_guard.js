// Injected into every page of both desktop hosts, before the page's own scripts: the keys that
// would reload the page (and lose a live appointment) do nothing, and Ctrl+wheel does not zoom.
// The hosts turn the runtime's own context menu and zoom off; this covers what a runtime has no
// setting for.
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
  window.addEventListener(
    "wheel",
    function (e) {
      if (e.ctrlKey) e.preventDefault();
    },
    { capture: true, passive: false },
  );
})();
