import { describe, expect, it } from "vitest";
import {
  dateTile,
  formatDurationMinutes,
  formatPlayerTime,
  formatRelativeTime,
  greetingForHour,
  screenTitle,
  sidebarTitle,
} from "@/screens/appointments/format";
import { formatClockTime, formatDetailStart } from "@/screens/appointments/dateFormat";
import { markdownToPlainText } from "@/screens/appointments/plainText";
import { needsPolling } from "@/cloud/appointmentQueries";
import type { Appointment } from "@/cloud/records";

describe("durations and player times", () => {
  it.each([
    [29, "<1 min"],
    [30, "1 min"],
    [89, "1 min"],
    [90, "2 mins"],
    [3600, "60 mins"],
    [0, "-- mins"],
    [-5, "-- mins"],
    [undefined, "-- mins"],
    [Number.NaN, "-- mins"],
  ])("%s s lasts %s", (seconds, shown) => {
    expect(formatDurationMinutes(seconds)).toBe(shown);
  });

  it.each([
    [0, "00:00"],
    [9.9, "00:09"],
    [61, "01:01"],
    [3725, "62:05"],
    [Number.POSITIVE_INFINITY, "00:00"],
    [-1, "00:00"],
    [undefined, "00:00"],
  ])("%s s on the player reads %s", (seconds, shown) => {
    expect(formatPlayerTime(seconds)).toBe(shown);
  });
});

describe("dates", () => {
  const now = Date.parse("2026-03-05T14:05:00Z");
  it.each([
    ["2026-03-05T14:04:30Z", "Just now"],
    ["2026-03-05T14:04:00Z", "1m ago"],
    ["2026-03-05T13:06:00Z", "59m ago"],
    ["2026-03-05T13:05:00Z", "1h ago"],
    ["2026-03-04T14:06:00Z", "23h ago"],
    ["2026-03-04T14:05:00Z", "1d ago"],
    ["2026-02-26T14:06:00Z", "6d ago"],
    [undefined, "--"],
    ["", "--"],
    ["not a date", "--"],
  ])("%s is %s", (stamp, shown) => {
    expect(formatRelativeTime(stamp, now)).toBe(shown);
  });

  it("a week or more ago is the date alone", () => {
    const stamp = "2026-02-20T10:00:00Z";
    expect(formatRelativeTime(stamp, now)).toBe(new Date(stamp).toLocaleDateString());
  });

  it.each([
    ["2026-03-05T09:00:00", { month: "Mar", day: "05" }],
    ["2026-12-31T23:00:00", { month: "Dec", day: "31" }],
    [undefined, { month: "--", day: "--" }],
    ["garbage", { month: "--", day: "--" }],
  ])("the date tile of %s", (stamp, tile) => {
    expect(dateTile(stamp)).toStrictEqual(tile);
  });

  it.each([
    ["2026-03-05T14:05:00", "5th Mar, 2026 • 2:05 PM", "2:05 PM"],
    ["2026-01-01T00:07:00", "1st Jan, 2026 • 12:07 AM", "12:07 AM"],
    ["2026-11-22T12:00:00", "22nd Nov, 2026 • 12:00 PM", "12:00 PM"],
    [undefined, "", ""],
    ["31/02/2026", "", ""],
  ])("%s starts %j at %j", (stamp, start, clock) => {
    expect(formatDetailStart(stamp)).toBe(start);
    expect(formatClockTime(stamp)).toBe(clock);
  });

  it.each([
    [0, "Good Morning"],
    [11, "Good Morning"],
    [12, "Good Afternoon"],
    [16, "Good Afternoon"],
    [17, "Good Evening"],
    [23, "Good Evening"],
  ])("hour %d greets %s", (hour, greeting) => {
    expect(greetingForHour(hour)).toBe(greeting);
  });
});

describe("titles", () => {
  it.each([
    [null, "Untitled appointment", "Untitled appointment"],
    ["", "Untitled appointment", ""],
    ["Ana Ruiz", "Ana Ruiz", "Ana Ruiz"],
  ])("%j shows %j in the sidebar and %j on the screens", (name, sidebar, screens) => {
    expect(sidebarTitle(name)).toBe(sidebar);
    expect(screenTitle(name)).toBe(screens);
  });
});

describe("the note as plain text", () => {
  it.each([
    ["## Plan\n- **Floss** daily", "Plan\nFloss daily"],
    ["# Title\n\n\n\n\nBody", "Title\n\nBody"],
    ["Intro\n---\nMore\n***\n___  \nEnd", "Intro\n\nMore\n\nEnd"],
    ["a <b>bold</b> word<br/>", "a bold word"],
    ["before\n```js\nconst x = 1;\n```\nafter", "before\n\nafter"],
    ["run `npm ci` now", "run npm ci now"],
    ["![x-ray](http://a/b.png) and [the chart](http://c/d)", "x-ray and the chart"],
    ["> quoted\n>not", "quoted\n>not"],
    ["###### six\n####### seven", "six\n####### seven"],
    ["__strong__ *em* _em_ ~~gone~~", "strong em em gone"],
    ["  * one\n  + two\n 3. three\n10. ten", "one\ntwo\nthree\nten"],
    ["   padded   ", "padded"],
  ])("%j", (markdown, plain) => {
    expect(markdownToPlainText(markdown)).toBe(plain);
  });
});

describe("when the detail polls", () => {
  const base: Appointment = { id: "a", patientName: "x", notesStatus: "ready", workflowRuns: [] };
  it.each([
    [{ notesStatus: null }, true],
    [{ notesStatus: "generating" }, true],
    [{ notesStatus: "ready" }, false],
    [{ notesStatus: "failed" }, false],
    [{ workflowRuns: [{ workflowId: "system-perio-charting", status: "pending" }] }, true],
    [{ workflowRuns: [{ workflowId: "system-perio-charting", status: "succeeded" }] }, false],
  ] as const)("%j polls: %s", (change, polls) => {
    expect(needsPolling({ ...base, ...change } as Appointment)).toBe(polls);
  });
});
