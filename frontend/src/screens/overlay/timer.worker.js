"use strict";
// Ticks once a second between "start" and "stop" for the progress overlay's clock. A
// second "start" restarts the one timer, so "stop" always silences the worker.
let handle = null;
self.onmessage = (event) => {
  if (event.data === "start") {
    if (handle !== null) clearInterval(handle);
    handle = setInterval(() => self.postMessage("tick"), 1000);
  } else if (event.data === "stop") {
    if (handle !== null) clearInterval(handle);
    handle = null;
  }
};
