// The Summary tab's wait for a note: a note that is neither ready nor failed is shown as on its
// way only for a while after the appointment's end; while this page still sends the appointment,
// the tab says so.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import type { UseQueryResult } from "@tanstack/react-query";
import type { Appointment } from "@/cloud/records";
import { NOTE_WAIT_MS, SummaryTab } from "@/screens/appointments/SummaryTab";
import { endSent } from "@/state/sendingAppointments";
import { installFetch, installHost, installXhr, json } from "./fakes";

vi.mock("sonner", () => {
  const toast = Object.assign(vi.fn(), { error: vi.fn(), info: vi.fn(), success: vi.fn(), dismiss: vi.fn() });
  return { toast };
});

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
  // The end as this page sent it, when it did; after a reload the page knows only the record.
  it.each([
    ["generating, ended a minute ago", { startedAt: ago(31 * 60_000), durationSec: 30 * 60 }, null, true],
    ["generating, ended an hour ago", { startedAt: ago(90 * 60_000), durationSec: 30 * 60 }, null, false],
    [
      "never ended (no note asked), started an hour ago",
      { startedAt: ago(60 * 60_000), durationSec: 0, notesStatus: null },
      null,
      false,
    ],
    [
      "started an hour ago with no length, its end sent by this page a minute ago",
      { startedAt: ago(60 * 60_000), durationSec: 0 },
      ago(60_000),
      true,
    ],
    [
      "started an hour ago with no length, its end sent by this page six minutes ago",
      { startedAt: ago(60 * 60_000), durationSec: 0 },
      ago(6 * 60_000),
      false,
    ],
    [
      "ended by the record a minute ago, its end sent by this page six minutes ago (the later counts)",
      { startedAt: ago(31 * 60_000), durationSec: 30 * 60 },
      ago(6 * 60_000),
      true,
    ],
  ] as const)("%s: the spinner shows %s", (_, over, sentAt, spinning) => {
    vi.useFakeTimers({ now: NOW });
    const shownAppointment = appointment(over);
    if (sentAt !== null) endSent(shownAppointment.id, Date.parse(sentAt));
    render(<SummaryTab appointment={shownAppointment} note={note} edit={edit} />);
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

describe("a live end sent on a slow line", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("says the recording is being sent while it goes, never that the note is late; once the end is sent the note has its usual wait from then", async () => {
    vi.useFakeTimers({ now: NOW });
    localStorage.setItem("kelm_access_token", "tok");
    let answerEnd: (() => void) | null = null;
    const ends: unknown[] = [];
    installFetch(async (request) => {
      if (request.path.endsWith("/audio-upload-url")) {
        return json(200, { url: "https://store.test/put", contentType: "audio/webm", s3Key: "k" });
      }
      if (request.path.endsWith("/end")) {
        ends.push(request.body);
        await new Promise<void>((resolve) => (answerEnd = resolve));
        return json(200, {});
      }
      return json(200, {});
    });
    // The store takes the recording at the line's pace: 5 MiB in six minutes.
    const uploads = installXhr();
    installHost(() => undefined);
    const { AppController } = await import("@/state/controller");
    const controller = new AppController({ transcribePrerecordedAudio: null });
    controller.dispatch({ type: "START_APPOINTMENT", payload: "a1" });
    // Started twenty minutes ago; the record has no length until the end is sent.
    const shownAppointment = appointment({ id: "a1", startedAt: ago(20 * 60_000), durationSec: 0 });
    const view = () => [...document.querySelectorAll("[data-part]")].map((part) => part.textContent).join(" | ");
    controller.endAppointmentSession({
      finalText: "Upper right one.",
      noteTemplateId: "t1",
      audioBlob: new Blob([new Uint8Array(5 * 1024 * 1024)], { type: "audio/webm" }),
      audioDurationMs: 20 * 60_000,
    });
    render(<SummaryTab appointment={shownAppointment} note={note} edit={edit} />);
    const sendingRecording = "Sending the recording...The note for this appointment is made once it has arrived.";
    expect(view()).toBe(sendingRecording);
    // The end's code is a chunk of its own, fetched before its first request.
    await act(() => vi.waitFor(() => expect(uploads).toHaveLength(1)));
    const upload = uploads[0]!;
    for (let second = 5; second <= 360; second += 5) {
      upload.progress(Math.floor((upload.total * second) / 360));
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(view()).toBe(sendingRecording);
    }
    upload.sent();
    upload.answer(200);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(ends).toHaveLength(1);
    expect(view()).toBe("Sending the transcript...The note for this appointment is made once it has arrived.");
    act(() => answerEnd!());
    await act(() => vi.advanceTimersByTimeAsync(0));
    const generating =
      "Generating summary...We're analyzing the transcript to produce your appointment note. This usually takes under a minute.";
    expect(view()).toBe(generating);
    await act(() => vi.advanceTimersByTimeAsync(NOTE_WAIT_MS - 1000));
    expect(view()).toBe(generating);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(view()).toBe(
      "No summary yetThe note for this appointment was not made in the usual time. It will show here if it is made later.",
    );
    controller.unmount();
  });

  it("one whose upload was refused says Not sent yet between tries, and its Try again sends the recording alone, said as being sent", async () => {
    vi.useFakeTimers({ now: NOW });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    localStorage.setItem("kelm_access_token", "tok");
    const ends = installFetch(async (request) =>
      request.path.endsWith("/audio-upload-url")
        ? json(200, { url: "https://store.test/put", contentType: "audio/webm", s3Key: "k" })
        : json(200, {}),
    );
    const uploads = installXhr();
    installHost(() => undefined);
    const { AppController } = await import("@/state/controller");
    const controller = new AppController({ transcribePrerecordedAudio: null });
    controller.dispatch({ type: "START_APPOINTMENT", payload: "a2" });
    const view = () => [...document.querySelectorAll("[data-part]")].map((part) => part.textContent).join(" | ");
    controller.endAppointmentSession({
      finalText: "Upper right one.",
      noteTemplateId: "t1",
      audioBlob: new Blob(["opus"], { type: "audio/webm" }),
      audioDurationMs: 60_000,
    });
    render(
      <SummaryTab
        appointment={appointment({ id: "a2", startedAt: ago(20 * 60_000), durationSec: 0 })}
        note={note}
        edit={edit}
      />,
    );
    await act(() => vi.waitFor(() => expect(uploads).toHaveLength(1)));
    uploads[0]!.sent();
    uploads[0]!.answer(503, "<Error><Code>ServiceUnavailable</Code></Error>");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(ends.filter((request) => request.path.endsWith("/end"))).toHaveLength(1);
    expect(view()).toBe(
      "Not sent yetThis appointment is kept on this computer and not sent yet. Kelm tries again by itself.Try again",
    );
    act(() => screen.getByRole("button", { name: "Try again" }).click());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(uploads).toHaveLength(2);
    expect(view()).toBe("Sending the recording...The note is being made from the transcript meanwhile.");
    uploads[1]!.sent();
    uploads[1]!.answer(200);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view()).toBe(
      "Generating summary...We're analyzing the transcript to produce your appointment note. This usually takes under a minute.",
    );
    expect(ends.filter((request) => request.path.endsWith("/end"))).toHaveLength(1);
    controller.unmount();
  });
});
