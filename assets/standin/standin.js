// The stand-in page speaks the host bridge the way the front end does: JSON texts posted to the
// host, answers and events delivered to window.__KELM_BRIDGE__.receive.
"use strict";
(function () {
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function post(text) {
    const host = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelm;
    if (!host) throw new Error("Not running inside the desktop shell");
    host.postMessage(text);
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post(JSON.stringify({ kind: "invoke", id, cmd, args: args || {} }));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  function receive(message) {
    const m = typeof message === "string" ? JSON.parse(message) : message;
    if (m.kind === "answer") {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok) call.resolve(m.value);
      else call.reject(new Error(m.error));
    } else if (m.kind === "event") {
      for (const [, entry] of listeners) if (entry.event === m.event) entry.handler(m.payload);
    }
  }
  window.__KELM_BRIDGE__ = { receive };

  async function listen(event, handler) {
    const id = await invoke("plugin:event|listen", { event, target: { kind: "Any" } });
    listeners.set(id, { event, handler });
    return id;
  }

  function show(id, value) {
    document.getElementById(id).textContent =
      typeof value === "string" ? value : JSON.stringify(value, null, 2);
  }

  // Its screen is in the document from the start: the host counts the page as started now.
  try {
    post(JSON.stringify({ kind: "drawn" }));
  } catch (e) {
    // Outside the desktop shell there is no host to tell.
  }

  const query = new URLSearchParams(window.location.search);
  if (query.has("overlay")) {
    document.documentElement.classList.add("overlay-mode");
    document.body.classList.add("overlay-mode");
    document.getElementById("app").hidden = true;
    document.getElementById("overlay").hidden = false;
    show("overlay-name", query.get("name") || "Starting workflow...");
    listen("workflow:node_start", (p) => show("overlay-step", p.description)).catch(() => {});
    listen("workflow:complete", (p) =>
      show("overlay-step", p.success ? "Completed successfully" : p.error || "Workflow failed"),
    ).catch(() => {});
    return;
  }

  const events = [];
  listen("standin:ping", (payload) => {
    events.push(payload);
    show("events", events);
  }).catch((e) => show("events", String(e.message || e)));

  invoke("check_exact_status").then((v) => show("exact", v), (e) => show("exact", e.message));
  invoke("get_system_workflows").then(
    (v) => show("workflows", v.map((w) => w.name + " (" + w.id + ")").join("\n") || "none"),
    (e) => show("workflows", e.message),
  );
  document.getElementById("ping").addEventListener("click", () => {
    invoke("plugin:event|emit", { event: "standin:ping", payload: { at: Date.now() } }).catch(
      (e) => show("events", e.message),
    );
  });
})();
