// The Summary tab's wait for a note: a note that is neither ready nor failed is shown as on its
// way only for a while after the appointment's end.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import type { UseQueryResult } from "@tanstack/react-query";
import type { Appointment } from "@/cloud/records";
import { NOTE_WAIT_MS, SummaryTab } from "@/screens/appointments/SummaryTab";

afterEach(() => vi.useRealTimers());

const NOW = Date.parse("2026-03-05T14:00:00Z");
const note = { data: undefined, isPending: true, isError: false } as unknown as UseQueryResult<string>;
const edit = { editing: false, editedText: "", saving: false, onEditedTextChange: () => {} };
let ids = 0;
const appointment = (over: Partial<Appointment>): Appointment => ({
  id: `appt-${ids++}`,
  patientName: "Ana",
  notesStatus: "generating",
  workflowRuns: [],
  ...over,
});
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const shown = () => ({
  generating: screen.queryByText("Generating summary...") !== null,
  overdue: screen.queryByText("No summary yet") !== null,
});

describe("a note on its way", () => {
  it.each([
    ["generating, ended a minute ago", { startedAt: ago(31 * 60_000), durationSec: 30 * 60 }, true],
    ["generating, ended an hour ago", { startedAt: ago(90 * 60_000), durationSec: 30 * 60 }, false],
    [
      "never ended (no note asked), started an hour ago",
      { startedAt: ago(60 * 60_000), durationSec: 0, notesStatus: null },
      false,
    ],
  ] as const)("%s: the spinner shows %s", (_, over, spinning) => {
    vi.useFakeTimers({ now: NOW });
    render(<SummaryTab appointment={appointment(over)} note={note} edit={edit} />);
    expect(shown()).toEqual({ generating: spinning, overdue: !spinning });
  });

  it("the spinner goes when its bound passes while the tab is open", () => {
    vi.useFakeTimers({ now: NOW });
    render(
      <SummaryTab appointment={appointment({ startedAt: ago(60_000), durationSec: 60 })} note={note} edit={edit} />,
    );
    expect(shown()).toEqual({ generating: true, overdue: false });
    act(() => vi.advanceTimersByTime(NOTE_WAIT_MS + 1000));
    expect(shown()).toEqual({ generating: false, overdue: true });
  });
});
