// A live end on a slow line: the built page against the stand-ins, their object store slowed
// with KELM_STANDIN_STORE_BPS as `scripts/run` slows it. The dentist records a few minutes of an
// appointment that began twenty minutes earlier and ends it; the recording takes minutes to
// reach the store, and meanwhile the appointment's Summary says it is being sent, never that its
// note is late, and then shows the note.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startSpeech } from "../standins/speech.mjs";
import { DIST, TestHost, fakeMicrophoneArgs, screenshotPath, waitFor } from "./support";
import { openApp, useAppRig, type OpenedPage } from "./app-support";
import { spokenWav } from "./voice";

/** The line: 0.2 Mbit/s, a poor rural or shared uplink. */
const LINE_BPS = 200_000;
/** How long the dentist records: Chromium's Opus takes some 2.9 MB for it, two minutes of the line. */
const RECORDED_MS = 3 * 60_000;
/** The appointment began this long before its end: its visit went on before the recording. */
const BEGAN_BEFORE_MS = 20 * 60_000;
const SPEECH_KEY = "speech-key-live-end-3b1e";
const DICTATED = "Upper right first molar, pocket depths four three four. Recall in six months.";

// Set before the rig starts its stand-ins: the store reads it as it starts.
const before = process.env.KELM_STANDIN_STORE_BPS;
beforeAll(() => {
  process.env.KELM_STANDIN_STORE_BPS = String(LINE_BPS);
});
const rig = useAppRig(DIST, fakeMicrophoneArgs(spokenWav(DICTATED)));
let speech: Awaited<ReturnType<typeof startSpeech>>;
beforeAll(async () => {
  if (before === undefined) delete process.env.KELM_STANDIN_STORE_BPS;
  else process.env.KELM_STANDIN_STORE_BPS = before;
  speech = await startSpeech({ key: SPEECH_KEY });
});
afterAll(() => speech?.close());

declare global {
  interface Window {
    __summarySaid?: { said: string; at: number }[];
    __recorderStarted?: number[];
  }
}

/**
 * The page's own record, as it draws: each change of what the Summary says, and each start of a
 * recorder.
 */
function watchThePage() {
  window.__summarySaid = [];
  window.__recorderStarted = [];
  const look = () => {
    const part = document.querySelector('[data-part^="note-"]');
    const said = part ? `${part.getAttribute("data-part")}: ${part.textContent}` : null;
    const seen = window.__summarySaid!;
    if (said !== null && seen.at(-1)?.said !== said) seen.push({ said, at: performance.now() });
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
  const start = MediaRecorder.prototype.start;
  MediaRecorder.prototype.start = function (this: MediaRecorder, ...args: Parameters<MediaRecorder["start"]>) {
    this.addEventListener("start", () => window.__recorderStarted!.push(performance.now()), { once: true });
    return start.apply(this, args);
  };
}

const summarySaid = (page: Page) => page.evaluate(() => window.__summarySaid!.map((entry) => entry.said));

describe("a live end of a three-minute recording on a line of 0.2 Mbit/s", { timeout: 900_000 }, () => {
  it("says on its Summary that the recording is being sent while it goes, never that the note is late, then shows the note", async () => {
    const { cloud, store } = rig.standIns;
    expect(store.bitsPerSecond).toBe(LINE_BPS);
    const host = new TestHost().handle("get_deepgram_key", () => SPEECH_KEY);
    const withSpeech = {
      ...rig,
      standIns: { ...rig.standIns, pageSettings: { ...rig.standIns.pageSettings, speechOrigin: speech.url } },
    };
    let opened: OpenedPage | undefined;
    try {
      opened = await openApp(withSpeech, { host, beforeLoad: (context) => context.addInitScript(watchThePage) });
      const { page, user } = opened;
      const template = cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" }) as {
        id: string;
      };
      await page.getByRole("button", { name: "Start Appointment", exact: true }).click();
      const chooser = page.getByRole("dialog");
      await chooser.getByText("Check-up (default)").waitFor({ timeout: 60_000 });
      await chooser.getByRole("button", { name: "Continue" }).click();
      await speech.current(60_000);
      await speech.send(DICTATED);
      // The caption shows the last sentence heard.
      await page.locator("[data-slot=session-caption]").getByText("Recall in six months.").waitFor();
      const appointment = [...cloud.appointments.values()].find(
        (entry: { ownerId: string }) => entry.ownerId === user.id,
      ) as { record: { id: string; startedAt: string } };
      const id = appointment.record.id;
      // The visit began long before this recording; the service knows only its start until the end.
      appointment.record.startedAt = new Date(Date.parse(appointment.record.startedAt) - BEGAN_BEFORE_MS).toISOString();

      // Recorded for three minutes by the page's own clock, from its recorder's start.
      await waitFor(
        () =>
          page.evaluate(() => {
            const started = window.__recorderStarted![0];
            return started === undefined ? 0 : performance.now() - started;
          }),
        (recorded) => recorded >= RECORDED_MS,
        RECORDED_MS + 120_000,
      );
      cloud.scriptNoteGeneration({ reads: 2, outcome: "ready" });
      await page.getByRole("button", { name: "End Appointment" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "End appointment" }).click();

      // Read within the upload's first minute, by the store's own count of what it has taken.
      const uploadsOf = () => store.bodies.filter((body) => body.method === "PUT" && body.path.includes(id));
      await waitFor(
        () => uploadsOf()[0]?.bytes ?? 0,
        (bytes) => bytes > 0,
        90_000,
      );
      const summary = page.locator('[data-part^="note-"]').first();
      await summary.waitFor();
      const said = await summary.innerText();
      const during = uploadsOf()[0]!;
      expect(during.state).toBe("reading");
      expect((during.bytes * 8) / LINE_BPS).toBeLessThan(60);
      expect(said).toContain("Sending the recording...");
      await page.screenshot({ path: screenshotPath("live-end-sending") });

      // Then the note, made of what was dictated.
      const notes = page.locator("[data-part=note-sending], [data-part=note-generating], [data-part=note-overdue]");
      await waitFor(
        async () => ({ note: await page.getByText(DICTATED).count(), waiting: await notes.count() }),
        (seen) => seen.note > 0 && seen.waiting === 0,
        600_000,
      );
      await page.screenshot({ path: screenshotPath("live-end-note") });
      const seen = await summarySaid(page);
      console.log(`the Summary said, in turn:\n${seen.join("\n")}`);
      expect(seen.join("\n")).not.toContain("not made in the usual time");
      const parts = seen.map((entry) => entry.slice(0, entry.indexOf(":")));
      expect(parts[0]).toBe("note-sending");
      expect(parts.filter((part) => part !== "note-sending" && part !== "note-generating")).toEqual([]);
      expect(seen[0]).toBe(
        "note-sending: Sending the recording...The note for this appointment is made once it has arrived.",
      );

      // One recording, read at the line's pace whole, and one end with what was dictated.
      expect(uploadsOf().map((upload) => upload.state)).toEqual(["read"]);
      expect((uploadsOf()[0]!.bytes * 8) / LINE_BPS).toBeGreaterThan(60);
      const stored = [...store.objects.keys()].filter((key) => key.startsWith(`appointments/${id}/`));
      expect(stored).toHaveLength(1);
      const ends = cloud.requestsTo("POST", `/api/appointments/${id}/end`);
      expect(ends).toHaveLength(1);
      expect(ends[0]!.json).toMatchObject({ transcript: DICTATED, noteTemplateId: template.id });
      console.log(
        `recorded ${(ends[0]!.json as { durationSec?: number }).durationSec} s, ${uploadsOf()[0]!.bytes} bytes, the store paused ${Math.round(uploadsOf()[0]!.pausedMs / 1000)} s for the line`,
      );
    } finally {
      await opened?.context.close();
    }
  });
});
