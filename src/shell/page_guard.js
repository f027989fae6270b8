// Injected into every page of both desktop hosts, before the page's own scripts: the keys that
// would reload the page (and lose a live appointment) do nothing, Ctrl+wheel does not zoom, and
// no context menu opens, in a text field either. The hosts turn the runtime's menu and zoom off;
// this covers what a runtime has no setting for, and a page that loads before its own scripts.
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
  // The Linux host holds a click until the page has had every key typed before it: it asks for
  // this count of the key events the page took.
  window.__KELM_KEYS__ = 0;
  window.addEventListener(
    "keydown",
    function (e) {
      window.__KELM_KEYS__ += 1;
      if (reloads(e)) e.preventDefault();
    },
    true,
  );
  window.addEventListener(
    "keyup",
    function () {
      window.__KELM_KEYS__ += 1;
    },
    true,
  );
  window.addEventListener(
    "contextmenu",
    function (e) {
      e.preventDefault();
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
