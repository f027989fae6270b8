// The appointment screens on the built page against the cloud stand-in: the list, the
// detail with its four tabs, note generation followed by polling, and the perio tab.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { DIST, TestHost, screenshotPath, waitFor } from "./support";
import { askRefill, openApp, texts, useAppRig, type OpenOptions } from "./app-support";

const rig = useAppRig(DIST);
let context: BrowserContext | undefined;

afterEach(async () => {
  await context?.close();
  context = undefined;
  rig.standIns.cloud.faults.clear();
  rig.standIns.cloud.scriptNoteGeneration(null);
});

const minutesAgo = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

async function open(options: OpenOptions = {}) {
  const opened = await openApp(rig, options);
  context = opened.context;
  await opened.page.waitForSelector("[data-screen=home]");
  return opened;
}

async function openDetail(page: Page, id: string) {
  await page.locator(`[data-slot=sidebar] [data-appointment-id="${id}"]`).click();
  await page.waitForSelector("[data-screen=appointment-detail] [data-part=title]");
}

const appointmentReads = (id: string) => rig.standIns.cloud.requestsTo("GET", `/api/appointments/${id}`).length;

describe("the appointment list", () => {
  it("shows each appointment's date, name, duration and note state, and '--' for a missing or bad date", async () => {
    const { page, user } = await open({
      beforeLoad: async (_c, p) => {
        await p.clock.install({ time: new Date("2026-03-05T15:00:00") });
      },
    });
    const { cloud } = rig.standIns;
    cloud.addAppointment(user.id, {
      patientName: null,
      startedAt: "not a time",
      durationSec: 0,
      notesStatus: "failed",
    });
    cloud.addAppointment(user.id, { patientName: "", durationSec: 29, notesStatus: null });
    delete cloud.appointments.get([...cloud.appointments.keys()].at(-1)!)!.record.startedAt;
    cloud.addAppointment(user.id, {
      patientName: "Ana Ruiz",
      startedAt: new Date("2026-03-05T14:05:00").toISOString(),
      durationSec: 90,
      note: "## Plan",
    });
    await page.reload();
    await page.getByRole("button", { name: "Appointment Notes" }).click();
    await page.waitForSelector("[data-screen=appointments-list] [data-appointment-id]");
    expect(await page.locator("[data-screen=appointments-list] h1").textContent()).toBe("Recent Appointment Notes");
    expect(await page.getByText("View and manage your appointment notes").count()).toBe(1);
    const rows = page.locator("[data-screen=appointments-list] [data-appointment-id]");
    expect(await rows.count()).toBe(3);
    const row = async (i: number) => ({
      tile: (await rows.nth(i).locator("[data-part=date-tile]").innerText()).split("\n").map((t) => t.trim()),
      title: await rows.nth(i).locator("[data-part=title]").textContent(),
      text: await rows.nth(i).innerText(),
    });
    const [newest, unnamed, broken] = [await row(0), await row(1), await row(2)];
    expect(newest.tile).toStrictEqual(["MAR", "05"]);
    expect(newest.title).toBe("Ana Ruiz");
    expect(newest.text).toContain("2 mins");
    expect(newest.text).toContain("Ready");
    expect(unnamed.tile).toStrictEqual(["--", "--"]);
    expect(unnamed.title).toBe("");
    expect(unnamed.text).toContain("<1 min");
    expect(unnamed.text).toContain("Generating");
    expect(broken.tile).toStrictEqual(["--", "--"]);
    expect(broken.title).toBe("Untitled appointment");
    expect(broken.text).toContain("-- mins");
    expect(broken.text).toContain("Failed");
    expect(await page.locator("body").innerText()).not.toContain("Invalid Date");

    const recent = await texts(page, "[data-part=recent-appointments] [data-appointment-id]");
    expect(recent).toStrictEqual(["Ana Ruiz55m ago", "Untitled appointment--", "Untitled appointment--"]);
    await page.screenshot({ path: screenshotPath("appointments-list") });
  });

  it("with no appointments offers a new note, which goes home", async () => {
    const { page } = await open();
    await page.getByRole("button", { name: "Appointment Notes" }).click();
    await page.getByText("No appointments yet").waitFor();
    expect(
      await page
        .getByText("Start a new appointment to capture audio, auto-generate notes, and review them here.")
        .count(),
    ).toBe(1);
    await page.screenshot({ path: screenshotPath("appointments-empty") });
    await page.getByRole("button", { name: "New Note" }).last().click();
    await page.waitForSelector("[data-screen=home]");
  });

  it("a failed list offers 'Try again'", async () => {
    // Every read fails until the list says so: the sidebar reads the same list, and when its read
    // and retry have failed before the list opens, the list reads again as it opens.
    const { page } = await open({
      beforeLoad: async () => {
        rig.standIns.cloud.faults.add({
          method: "GET",
          path: "/api/appointments",
          status: 500,
          body: { error: "down" },
          times: Number.POSITIVE_INFINITY,
        });
      },
    });
    await page.getByRole("button", { name: "Appointment Notes" }).click();
    await page.getByText("Failed to load appointments").waitFor({ timeout: 20_000 });
    await page.screenshot({ path: screenshotPath("appointments-failed") });
    rig.standIns.cloud.faults.clear();
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("No appointments yet").waitFor();
  });
});

describe("note generation", () => {
  it("polls every 3 s while the note is written, shows it when ready and then stops", async () => {
    const { page, user } = await open({ beforeLoad: (_c, p) => p.clock.install() });
    const { cloud } = rig.standIns;
    const appointment = cloud.addAppointment(user.id, { patientName: "Ana Ruiz", transcript: "floss daily" });
    cloud.scriptNoteGeneration({ reads: 2, outcome: "ready", markdown: "## Plan\n\n- **Floss** daily" });
    cloud.generateNote(appointment.id, "");
    await page.reload();
    await openDetail(page, appointment.id);
    await page.getByText("Generating summary...").waitFor();
    expect(
      await page
        .getByText(
          "We're analyzing the transcript to produce your appointment note. This usually takes under a minute.",
        )
        .count(),
    ).toBe(1);
    await page.screenshot({ path: screenshotPath("detail-generating") });
    // The page's clock runs on by itself too: on a busy machine the real seconds between the
    // steps add polls of their own, so the reads are held to the time the page lived through.
    const pageNow = () => page.evaluate(() => Date.now());
    const since = await pageNow();
    const first = appointmentReads(appointment.id);
    for (let poll = 1; poll <= 3; poll += 1) {
      await page.clock.runFor(3000);
      const reads = await waitFor(
        () => appointmentReads(appointment.id),
        (count) => count >= first + poll,
      );
      expect(reads - first).toBeLessThanOrEqual(Math.floor(((await pageNow()) - since) / 3000) + 1);
    }
    await page.getByRole("heading", { name: "Plan" }).waitFor();
    expect(await page.locator("[data-slot=markdown] strong").textContent()).toBe("Floss");
    const settled = appointmentReads(appointment.id);
    await page.clock.runFor(12_000);
    await page.waitForTimeout(300);
    expect(appointmentReads(appointment.id)).toBe(settled);
    await page.screenshot({ path: screenshotPath("detail-summary") });

    cloud.scriptNoteGeneration({ reads: 1, outcome: "failed" });
    await page.getByRole("button", { name: "Regenerate Note" }).click();
    await page.getByText("Regenerating note...").waitFor();
    await page.getByText("Generating summary...").waitFor();
    await page.clock.runFor(3000);
    await page.clock.runFor(3000);
    await page.getByText("Note generation failed").waitFor();
    expect(
      await page.getByText("We couldn't generate a summary for this appointment. Please retry later.").count(),
    ).toBe(1);
    await page.screenshot({ path: screenshotPath("detail-note-failed") });
  });
});

describe("the summary", () => {
  it("copies as plain text, edits with a guarded draft, and saves", async () => {
    const { page, user } = await open({
      beforeLoad: (c) => c.grantPermissions(["clipboard-read", "clipboard-write"]),
    });
    const appointment = rig.standIns.cloud.addAppointment(user.id, {
      patientName: "Ana Ruiz",
      startedAt: new Date("2026-03-05T14:05:00").toISOString(),
      note: "## Plan\n- **Floss** daily",
      transcript: "  Upper right first molar, pocket four.  ",
    });
    await page.reload();
    await openDetail(page, appointment.id);
    expect(await page.locator("[data-part=started-at]").textContent()).toBe("5th Mar, 2026 • 2:05 PM");
    await page.getByRole("heading", { name: "Plan" }).waitFor();

    await page.getByRole("button", { name: "Copy summary" }).click();
    await page.getByText("Summary copied to clipboard").waitFor();
    expect(await page.getByRole("button", { name: "Copy summary" }).textContent()).toBe("Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("Plan\nFloss daily");

    await page.getByRole("button", { name: "Edit" }).click();
    const editor = page.getByRole("textbox", { name: "Note editor" });
    await waitFor(
      () => editor.inputValue(),
      (text) => text === "## Plan\n- **Floss** daily",
    );
    await editor.fill("");
    await waitFor(
      () => editor.inputValue(),
      (text) => text === "## Plan\n- **Floss** daily",
    );
    await editor.fill("## Plan\n\n- Brush twice");

    await page.getByRole("tab", { name: "Transcript" }).click();
    const question = page.getByRole("dialog");
    await question.getByText("Discard unsaved changes?").waitFor();
    expect(
      await question
        .getByText("Your note has edits that have not been saved. If you continue, those changes will be lost.")
        .count(),
    ).toBe(1);
    await page.screenshot({ path: screenshotPath("detail-discard-question") });
    await question.getByRole("button", { name: "Keep editing" }).click();
    expect(await editor.inputValue()).toBe("## Plan\n\n- Brush twice");

    await page.getByRole("button", { name: "Home" }).click();
    await page
      .getByRole("dialog")
      .getByText("You have edits that have not been saved. If you leave now, those changes will be lost.")
      .waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Keep editing" }).click();
    expect(await editor.inputValue()).toBe("## Plan\n\n- Brush twice");

    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Brush twice").waitFor();
    const saved = rig.standIns.cloud.requestsTo("PUT", `/api/appointments/${appointment.id}/note`).at(-1)!;
    expect(saved.json).toStrictEqual({ markdown: "## Plan\n\n- Brush twice" });

    await page.getByRole("tab", { name: "Transcript" }).click();
    expect(await page.locator("[data-part=transcript]").textContent()).toBe("Upper right first molar, pocket four.");
    await page.screenshot({ path: screenshotPath("detail-transcript") });
  });

  it("renames from the title, and an empty name stays empty here but is untitled in the sidebar", async () => {
    const { page, user } = await open();
    const appointment = rig.standIns.cloud.addAppointment(user.id, { patientName: "Ana Ruiz", note: "x" });
    await page.reload();
    await openDetail(page, appointment.id);
    await page.getByRole("button", { name: "Rename appointment" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("This title appears in your sidebar and here at the top of the note.").waitFor();
    expect(await dialog.getByPlaceholder("Appointment title").inputValue()).toBe("Ana Ruiz");
    await dialog.getByPlaceholder("Appointment title").fill("");
    await dialog.getByPlaceholder("Appointment title").press("Enter");
    await page.getByText("Title updated").waitFor();
    await waitFor(
      () => page.locator("[data-screen=appointment-detail] [data-part=title]").textContent(),
      (title) => title === "",
    );
    await waitFor(
      () => texts(page, "[data-part=recent-appointments] [data-appointment-id] span:first-child"),
      (names) => names[0] === "Untitled appointment",
    );
  });
});

describe("the audio tab", () => {
  it("probes the end of a recording without a duration, then plays and skips", async () => {
    const { page, user } = await open();
    // A real recording of Chromium's recorder: WebM whose header carries no duration.
    const recorded = await page.evaluate(async () => {
      const audio = new AudioContext();
      const tone = audio.createOscillator();
      const sink = audio.createMediaStreamDestination();
      tone.connect(sink);
      tone.start();
      const recorder = new MediaRecorder(sink.stream, { mimeType: "audio/webm" });
      const parts: Blob[] = [];
      recorder.ondataavailable = (event) => parts.push(event.data);
      const stopped = new Promise((resolve) => (recorder.onstop = resolve));
      recorder.start(250);
      await new Promise((resolve) => setTimeout(resolve, 2500));
      recorder.stop();
      await stopped;
      tone.stop();
      const bytes = new Uint8Array(await new Blob(parts, { type: "audio/webm" }).arrayBuffer());
      const element = document.createElement("audio");
      element.src = URL.createObjectURL(new Blob([bytes], { type: "audio/webm" }));
      await new Promise((resolve) => (element.onloadedmetadata = resolve));
      // Its length as decoded: a loaded machine records longer or shorter than the timer asked.
      const decoded = await audio.decodeAudioData(bytes.slice().buffer);
      return { bytes: Array.from(bytes), headerDuration: element.duration, seconds: decoded.duration };
    });
    expect(recorded.headerDuration).toBe(Number.POSITIVE_INFINITY);
    const appointment = rig.standIns.cloud.addAppointment(user.id, {
      patientName: "Ana Ruiz",
      note: "x",
      audio: { body: Buffer.from(recorded.bytes), contentType: "audio/webm" },
    });
    const plain = rig.standIns.cloud.addAppointment(user.id, { patientName: "No audio", note: "x" });
    await page.reload();
    await openDetail(page, plain.id);
    await page.getByRole("tab", { name: "Audio" }).click();
    await page.getByText("Audio not available yet.").waitFor();
    expect(await page.getByText("It will appear here once the recording is processed.").count()).toBe(1);

    await openDetail(page, appointment.id);
    await page.getByRole("tab", { name: "Audio" }).click();
    const player = page.locator("[data-slot=audio-player]");
    await waitFor(
      () => player.getAttribute("data-state"),
      (state) => state === "ready",
    );
    const shown = async () => ({
      position: await player.locator("[data-part=position]").textContent(),
      duration: await player.locator("[data-part=duration]").textContent(),
    });
    const [minutes, seconds] = (await shown()).duration!.split(":").map(Number);
    expect(Math.abs(minutes! * 60 + seconds! - recorded.seconds)).toBeLessThan(1);
    expect(await player.locator("[data-part=position]").textContent()).toBe("00:00");
    await page.screenshot({ path: screenshotPath("detail-audio") });
    await page.getByRole("button", { name: "Forward 10 seconds" }).click();
    await waitFor(shown, (now) => now.position === now.duration);
    await page.getByRole("button", { name: "Back 10 seconds" }).click();
    await waitFor(shown, (now) => now.position === "00:00");
    await page.getByRole("button", { name: "Play" }).click();
    await page.getByRole("button", { name: "Pause" }).waitFor();
    await page.getByRole("button", { name: "Play" }).waitFor();
    await waitFor(shown, (now) => now.position === now.duration);
  });
});

describe("the perio tab", () => {
  const extraction = { type: "perio", schemaVersion: "1", model: "m", createdAt: "2026-03-05T14:00:00Z", data: {} };

  it.each([
    [21, true],
    [19, false],
  ])("a run pending for %d minutes shows the long-pending text: %s", async (minutes, long) => {
    const { page, user } = await open();
    const appointment = rig.standIns.cloud.addAppointment(user.id, {
      patientName: "Ana Ruiz",
      note: "x",
      workflowRuns: [{ workflowId: "system-perio-charting", status: "pending", startedAt: minutesAgo(minutes) }],
      perioExtraction: extraction,
    });
    await page.reload();
    await openDetail(page, appointment.id);
    await page.getByRole("tab", { name: "Perio" }).click();
    await page.getByText("Filling in Exact...").waitFor();
    const text = await page.locator("[data-part=perio-run-status]").innerText();
    expect(text.includes("This has been pending a long time.")).toBe(long);
    expect(text.includes("Measurements are being entered now.")).toBe(!long);
    expect(await page.getByRole("button", { name: "Refill Measurements" }).count()).toBe(0);
    if (long) await page.screenshot({ path: screenshotPath("detail-perio-long-pending") });

    await page.getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-part=perio-run-status]").getByText("Not run", { exact: true }).waitFor();
    expect(
      rig.standIns.cloud.requestsTo(
        "DELETE",
        `/api/appointments/${appointment.id}/workflow-runs/system-perio-charting`,
      ),
    ).toHaveLength(1);
  });

  it("shows a filled run with its time, a failed one with its error, and no refill without measurements", async () => {
    const { page, user } = await open();
    const { cloud } = rig.standIns;
    const filled = cloud.addAppointment(user.id, {
      patientName: "Filled",
      note: "x",
      workflowRuns: [
        {
          workflowId: "system-perio-charting",
          status: "succeeded",
          startedAt: new Date("2026-03-05T14:00:00").toISOString(),
          completedAt: new Date("2026-03-05T14:05:00").toISOString(),
        },
      ],
      perioExtraction: extraction,
      perioTranscript: "  one two three  ",
    });
    const failed = cloud.addAppointment(user.id, {
      patientName: "Failed",
      note: "x",
      workflowRuns: [
        {
          workflowId: "system-perio-charting",
          status: "failed",
          error: "Please open a patient file first, then try perio charting again.",
        },
      ],
    });
    const none = cloud.addAppointment(user.id, { patientName: "None", note: "x" });
    await page.reload();

    await openDetail(page, filled.id);
    await page.getByRole("tab", { name: "Perio" }).click();
    await page.locator("[data-part=perio-run-status]").getByText("Filled", { exact: true }).waitFor();
    expect(await page.getByText("Measurements were filled in Exact at 2:05 PM.").count()).toBe(1);
    await page.getByRole("heading", { name: "Perio Transcript" }).waitFor();
    await page.screenshot({ path: screenshotPath("detail-perio-filled") });

    await openDetail(page, failed.id);
    await page.getByRole("tab", { name: "Perio" }).click();
    await page.locator("[data-part=perio-run-status]").getByText("Failed", { exact: true }).waitFor();
    expect(await page.getByText("Please open a patient file first, then try perio charting again.").count()).toBe(1);

    await openDetail(page, none.id);
    await page.getByRole("tab", { name: "Perio" }).click();
    await page.getByText("Process Perio was not run for this appointment.").waitFor();
    const refill = page.getByRole("button", { name: "Refill Measurements" });
    await waitFor(
      () => refill.isDisabled(),
      (disabled) => disabled,
    );
    await refill.hover({ force: true });
    await page.getByRole("tooltip").getByText("No perio measurements file found from S3.").waitFor();
  });

  function exactShowing(patient: string | null, dateOfBirth: string | null = null) {
    return () => ({
      is_running: true,
      hwnd: 1,
      window_title: patient ? `EXACT - ${patient}` : "EXACT",
      process_name: "exact.exe",
      patient_display_name: patient,
      patient_date_of_birth: dateOfBirth,
    });
  }

  /** Presses the second confirmation once it takes a press; the one fill it starts. */
  async function fillOnceArmed(again: Locator, host: TestHost) {
    await waitFor(
      () => again.isEnabled(),
      (enabled) => enabled,
    );
    await again.click();
    await waitFor(
      () => host.calls("start_workflow").length,
      (count) => count === 1,
    );
  }

  async function perioAppointment(dictatedFor: string | null, births: { open?: string; dictated?: string } = {}) {
    const host = new TestHost({
      check_exact_status: exactShowing("Smith, John", births.open ?? null),
      start_workflow: () => "run-1",
    });
    const opened = await open({ host });
    const appointment = rig.standIns.cloud.addAppointment(opened.user.id, {
      patientName: null,
      startedAt: new Date("2026-03-05T14:00:00").toISOString(),
      note: "x",
      transcript: "upper right",
      workflowRuns: [{ workflowId: "system-perio-charting", status: "succeeded", completedAt: minutesAgo(5) }],
      perioExtraction: dictatedFor
        ? { ...extraction, exactPatient: dictatedFor, ...(births.dictated ? { exactPatientDob: births.dictated } : {}) }
        : extraction,
    });
    await opened.page.reload();
    await openDetail(opened.page, appointment.id);
    await opened.page.getByRole("tab", { name: "Perio" }).click();
    return { ...opened, host, appointment };
  }

  it("a refill for the patient it was dictated for names both and fills after one confirmation", async () => {
    const { page, host, appointment } = await perioAppointment("Smith, John");
    const dialog = await askRefill(page);
    expect(await dialog.locator("[data-part=exact-patient]").textContent()).toBe("Smith, John");
    expect(await dialog.locator("[data-part=dictated-patient]").textContent()).toBe("Smith, John");
    expect(await dialog.locator("[data-part=appointment-patient]").textContent()).toBe(
      "5th Mar, 2026 • 2:00 PM — no patient name",
    );
    expect(await dialog.locator("[data-part=patient-warning]").count()).toBe(0);
    await page.screenshot({ path: screenshotPath("detail-perio-refill-confirm") });
    await dialog.getByRole("button", { name: "Fill chart" }).click();
    await waitFor(
      () => host.calls("start_workflow").length,
      (count) => count === 1,
    );
    expect(host.calls("start_workflow")[0]).toMatchObject({
      workflowId: "system-perio-charting",
      appointmentId: appointment.id,
      variables: { raw_transcription: "upper right", perio_data: "{}", exact_patient: "Smith, John" },
    });
  });

  it.each([
    [
      "dictated for another patient",
      "Lee, Ann",
      "EXACT has Smith, John open, but this chart was dictated for Lee, Ann.",
    ],
    [
      "whose patient was not recorded",
      null,
      "This chart's patient was not recorded, so it cannot be checked against Smith, John.",
    ],
  ])("a refill of a chart %s warns and needs a second confirmation", async (_case, dictatedFor, warning) => {
    const { page, host } = await perioAppointment(dictatedFor);
    const dialog = await askRefill(page);
    expect(await dialog.locator("[data-part=dictated-patient]").textContent()).toBe(dictatedFor ?? "Not recorded");
    expect(await dialog.locator("[data-part=patient-warning]").textContent()).toBe(warning);
    await dialog.getByRole("button", { name: "Fill chart" }).click();
    const again = dialog.getByRole("button", { name: "Yes, fill Smith, John's chart" });
    await again.waitFor();
    if (dictatedFor) await page.screenshot({ path: screenshotPath("detail-perio-refill-other-patient") });
    expect(host.calls("start_workflow")).toStrictEqual([]);
    await again.click();
    await waitFor(
      () => host.calls("start_workflow").length,
      (count) => count === 1,
    );
    expect(host.calls("start_workflow")[0].variables).toMatchObject({ exact_patient: "Smith, John" });
  });

  it.each([["a double-click"], ["a click then Enter"]])(
    "%s on 'Fill chart' for another patient's chart gives one confirmation and no fill",
    async (gesture) => {
      const { page, host } = await perioAppointment("Lee, Ann");
      const dialog = await askRefill(page);
      const fill = dialog.getByRole("button", { name: "Fill chart" });
      if (gesture === "a double-click") await fill.dblclick();
      else {
        await fill.click();
        await page.keyboard.press("Enter");
      }
      const again = dialog.getByRole("button", { name: "Yes, fill Smith, John's chart" });
      const filling = page.getByText("Filling in Exact...");
      // Whichever comes first: the second confirmation, the dialog gone, or a fill started.
      await waitFor(
        async () => [await again.count(), await dialog.count(), await filling.count()],
        ([shown, open, started]) => shown > 0 || open === 0 || started > 0,
      );
      expect(await filling.count()).toBe(0);
      expect(host.calls("start_workflow")).toStrictEqual([]);
      if (gesture === "a double-click") {
        expect(await again.isVisible()).toBe(true);
        // The focus left the buttons that fill: on Cancel, or on the dialog itself when the
        // second click landed on the disabled "Fill chart".
        const focused = await page.evaluate(() => document.activeElement?.closest("button")?.textContent ?? null);
        expect([null, "Cancel"]).toContain(focused);
        // The confirmation is pressable only after its first moments; then it fills once.
        await fillOnceArmed(again, host);
      } else {
        // Enter lands on Cancel, which has the focus once the warning shows.
        await waitFor(
          () => dialog.count(),
          (open) => open === 0,
        );
        expect(await filling.count()).toBe(0);
        expect(host.calls("start_workflow")).toStrictEqual([]);
      }
    },
  );

  it("the second confirmation takes a press only 1.5 s after it shows: a double-click on 'Fill chart' fills nothing", async () => {
    const { page, host } = await perioAppointment("Lee, Ann");
    const dialog = await askRefill(page);
    // The page's timers from here on run only as the test moves them.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    await dialog.getByRole("button", { name: "Fill chart" }).dblclick();
    const again = dialog.getByRole("button", { name: "Yes, fill Smith, John's chart" });
    await again.waitFor();
    expect(await again.isDisabled()).toBe(true);
    await page.clock.runFor(1_400);
    expect(await again.isDisabled()).toBe(true);
    await again.click({ force: true });
    expect(host.calls("start_workflow")).toStrictEqual([]);
    await page.clock.runFor(200);
    await fillOnceArmed(again, host);
  });

  it("a refill into another patient of the same name (another date of birth) warns, needs a second confirmation and passes the date", async () => {
    const { page, host } = await perioAppointment("Smith, John", { open: "07/11/1975", dictated: "01/02/1980" });
    const dialog = await askRefill(page);
    expect(await dialog.locator("[data-part=patient-warning]").textContent()).toBe(
      "EXACT has Smith, John (date of birth 07/11/1975) open, but this chart was dictated for Smith, John (date of birth 01/02/1980).",
    );
    await dialog.getByRole("button", { name: "Fill chart" }).click();
    const again = dialog.getByRole("button", { name: "Yes, fill Smith, John's chart" });
    await again.waitFor();
    expect(host.calls("start_workflow")).toStrictEqual([]);
    await again.click();
    await waitFor(
      () => host.calls("start_workflow").length,
      (count) => count === 1,
    );
    expect(host.calls("start_workflow")[0].variables).toMatchObject({
      exact_patient: "Smith, John",
      exact_patient_dob: "07/11/1975",
    });
  });

  it("a refill into a file of the same name whose date EXACT does not show names the chart's date and needs a second confirmation", async () => {
    const { page, host } = await perioAppointment("Smith, John", { dictated: "01/02/1980" });
    const dialog = await askRefill(page);
    expect(await dialog.locator("[data-part=patient-warning]").textContent()).toBe(
      "EXACT shows no date of birth for Smith, John, but this chart was dictated for Smith, John (date of birth 01/02/1980).",
    );
    await dialog.getByRole("button", { name: "Fill chart" }).click();
    const again = dialog.getByRole("button", { name: "Yes, fill Smith, John's chart" });
    await again.waitFor();
    expect(host.calls("start_workflow")).toStrictEqual([]);
    await fillOnceArmed(again, host);
    expect(host.calls("start_workflow")[0].variables).not.toHaveProperty("exact_patient_dob");
  });

  it("the refill confirmation fits a 540×375 window (200 % zoom): it scrolls, and Cancel stays in view beside 'Yes, fill'", async () => {
    const { page, host } = await perioAppointment("Lee, Ann");
    await page.setViewportSize({ width: 540, height: 375 });
    const dialog = await askRefill(page);
    await dialog.getByRole("button", { name: "Fill chart" }).click();
    const again = dialog.getByRole("button", { name: "Yes, fill Smith, John's chart" });
    await again.waitFor();
    const inView = (name: string) =>
      dialog.getByRole("button", { name, exact: true }).evaluate((button) => {
        const box = button.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return box.top >= 0 && box.bottom <= window.innerHeight && !!hit && button.contains(hit);
      });
    const box = (await dialog.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(375);
    await page.screenshot({ path: screenshotPath("detail-perio-refill-540x375") });
    // Wherever the dialog is scrolled, Cancel can be pressed whenever the red choice is showing.
    for (const top of [0, 10_000]) {
      await dialog.evaluate((element, to) => element.scrollTo(0, to), top);
      if (await again.evaluate((button) => button.getBoundingClientRect().bottom > 0)) {
        expect(await inView("Cancel")).toBe(true);
      }
    }
    await dialog.evaluate((element) => element.scrollTo(0, 0));
    expect(await dialog.getByText("Fill this chart into EXACT?").isVisible()).toBe(true);
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await waitFor(
      () => dialog.count(),
      (count) => count === 0,
    );
    expect(host.calls("start_workflow")).toStrictEqual([]);
  });

  it("a refill with no patient file open in EXACT is refused and starts nothing", async () => {
    const { page, host } = await perioAppointment("Smith, John");
    host.handle("check_exact_status", exactShowing(null));
    const refill = page.getByRole("button", { name: "Refill Measurements" });
    await waitFor(
      () => refill.isEnabled(),
      (enabled) => enabled,
    );
    await refill.click();
    await page.getByRole("alert").getByText("Open the patient's file in EXACT first, then refill the chart.").waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(host.calls("start_workflow")).toStrictEqual([]);
  });
});
