import { afterEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__KELM_HOST__;
  delete window.__KELM_WINDOW_LABEL__;
  vi.useRealTimers();
});
