import { describe, expect, it } from "vitest";
import { elapsedText, parseOverlayQuery, progressPercent } from "@/screens/overlay/ProgressOverlay";

describe("the overlay's address", () => {
  it.each([
    [
      "?overlay=true&name=Perio%2520Charting%2520Run&total=17&eid=e1",
      { name: "Perio Charting Run", total: 17, eid: "e1", started: null },
    ],
    ["?overlay=true&name=Perio%20Charting&total=x", { name: "Perio Charting", total: 0, eid: null, started: null }],
    ["?overlay=true&name=100%2525%2520done", { name: "100% done", total: 0, eid: null, started: null }],
    ["?overlay=true&name=100%25%2520done", { name: "100%%20done", total: 0, eid: null, started: null }],
    ["?overlay=true&name=%25E0%25A4%25A", { name: "%E0%A4%A", total: 0, eid: null, started: null }],
    ["?overlay", { name: "Starting workflow...", total: 0, eid: null, started: null }],
    [
      "?overlay&eid=e2&started=1765860000123",
      { name: "Starting workflow...", total: 0, eid: "e2", started: 1765860000123 },
    ],
    ["?overlay&started=-5", { name: "Starting workflow...", total: 0, eid: null, started: null }],
  ])("%s", (search, expected) => {
    expect(parseOverlayQuery(search)).toStrictEqual(expected);
  });
});

describe("progress and time", () => {
  it.each([
    ["running", 16, 17, 94],
    ["running", 17, 17, 99],
    ["running", 3, 0, 0],
    ["success", 0, 0, 100],
    ["error", 1, 17, 100],
  ] as const)("%s with %d of %d shows %d%%", (state, completed, total, percent) => {
    expect(progressPercent(state, completed, total)).toBe(percent);
  });

  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [61_000, "1m 1s"],
    [3_725_000, "62m 5s"],
  ])("%d ms reads %s", (ms, shown) => {
    expect(elapsedText(ms)).toBe(shown);
  });
});
