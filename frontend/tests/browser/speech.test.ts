// The live session in Chromium on its fake microphone, against the speech stand-in: what
// the dentist says (a WAV spoken at test time) streams as WebM and the scripted words
// come back onto the screen; perio dictation, pre-recorded transcription, closes, muting.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { TestHost, fakeMicrophoneArgs, launchBrowser, screenshotPath, waitFor as waitForSoon } from "./support";
import {
  SPEECH_KEY,
  newSpeechStream,
  openHarnessPage,
  recordingPeaks,
  openSessionPage,
  spokenWav,
  startVoiceRig,
  type SessionPageHandle,
  type VoiceRig,
  timedWords,
} from "./voice";

let browser: Browser;
let rig: VoiceRig;
let open: SessionPageHandle | null = null;

const WEBM = [0x1a, 0x45, 0xdf, 0xa3];

declare global {
  interface Window {
    __settledToast?: { x: number; y: number; width: number; height: number };
  }
}

// The machine may be busy; these are limits for a hung page, not expectations of speed.
const waitFor = <T>(read: () => T | Promise<T>, accept: (value: T) => boolean, timeoutMs = 45_000) =>
  waitForSoon(read, accept, timeoutMs);

beforeAll(async () => {
  const wav = spokenWav("Upper right one. Pocket depths three two three. Bleeding on the buccal.");
  [browser, rig] = await Promise.all([launchBrowser(fakeMicrophoneArgs(wav)), startVoiceRig()]);
});
afterAll(async () => {
  await browser?.close();
  await rig?.close();
});
afterEach(async () => {
  await open?.context.close();
  open = null;
  rig.speech.script([]);
  rig.speech.setOpenDelay(0);
  rig.speech.setPrerecorded({ status: 200 });
});

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}
const apart = (a: Box, b: Box) =>
  a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;

const caption = (page: Page) => page.locator("[data-slot=session-caption]").innerText();
interface Perio {
  text: string;
  size: number;
  mimeType: string;
  head: number[];
  transcript?: string;
}
interface Ended {
  finalText: string;
  audioMimeType: string;
  noteTemplateId: string;
  size: number;
  head: number[];
}
interface Log {
  finals: string[];
  perio: Perio[];
  ended: Ended[];
  cancelled: number;
}
const session = (page: Page): Promise<Log> => page.evaluate(() => JSON.parse(JSON.stringify(window.__session)));

const LOUD = 0.05;
const SILENT = 0.005;

async function endAppointment(page: Page): Promise<Ended> {
  await page.getByRole("button", { name: "End Appointment" }).click();
  await page.getByRole("button", { name: "End appointment" }).click();
  const [ended] = await waitFor(
    async () => (await session(page)).ended,
    (list: Ended[]) => list.length === 1,
  );
  return ended!;
}

/** A session page that heard `final` and shows `interim` in its caption. */
async function sessionShowing(final: string, interim: string): Promise<Page> {
  open = await openSessionPage(browser, rig);
  const { page } = open;
  await page.getByText("Check-up (default)").waitFor();
  await continueSession(page);
  await rig.speech.send(final);
  await rig.speech.send(interim, false);
  await waitFor(
    () => caption(page),
    (text) => text.includes(interim),
  );
  return page;
}

async function continueSession(page: Page) {
  await page.getByRole("button", { name: "Continue" }).click();
  return rig.speech.current();
}

describe("live session on the fake microphone", { timeout: 180_000 }, () => {
  it("streams WebM with the key and shows the words the service hears", async () => {
    rig.speech.script(
      [
        { transcript: "upper right", isFinal: false },
        { transcript: "upper right one.", isFinal: true },
        { transcript: "pocket depths three two three", isFinal: false },
      ],
      2,
    );
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    const stream = await continueSession(page);
    expect(
      await waitFor(
        () => caption(page),
        (text) => text.includes("pocket depths three two three"),
      ),
    ).toContain("pocket depths three two three");
    expect(stream.webm).toBe(true);
    expect(rig.speech.refused).toEqual([]);
    expect((await session(page)).finals).toEqual(["upper right one."]);
    await page.screenshot({ path: screenshotPath("session-listening") });

    await waitFor(
      () => stream.keepAlives,
      (count) => count >= 1,
      8000,
    );

    await page.getByRole("button", { name: "Mute microphone" }).click();
    await page.getByRole("button", { name: "Unmute microphone" }).waitFor();
    expect(await page.locator("[data-orb]").getAttribute("data-orb")).toBe("muted");
    expect(await caption(page)).toBe("");
    await page.screenshot({ path: screenshotPath("session-muted") });
    // Muted, nothing is sent: the slices recorded meanwhile (silent) wait for the unmute.
    const framesWhileMuted = stream.frames;
    await page.waitForTimeout(1500);
    expect(stream.frames).toBe(framesWhileMuted);
    await page.getByRole("button", { name: "Unmute microphone" }).click();
    await waitFor(
      () => stream.frames,
      (frames) => frames > framesWhileMuted + 2,
    );
    expect(
      await waitFor(
        () => caption(page),
        (text) => text.length > 0,
      ),
    ).toContain("pocket depths");
  });

  it("hands the perio dictation on with its own WebM recording, transcribed whole", async () => {
    rig.speech.setPrerecorded({ transcript: "upper right one pocket depths three two three", duration: 4.25 });
    open = await openSessionPage(browser, rig);
    const { page, appointmentId } = open;
    await page.getByText("Check-up (default)").waitFor();
    await continueSession(page);
    await rig.speech.send("Good morning, open wide.");
    await waitFor(
      () => caption(page),
      (text) => text.includes("open wide"),
    );
    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    expect(await page.getByRole("button", { name: "End Appointment" }).isDisabled()).toBe(true);
    await rig.speech.send("Upper right one, three two three.");
    await waitFor(
      () => caption(page),
      (text) => text.includes("three two three"),
    );
    await page.waitForTimeout(600);
    await page.getByRole("button", { name: "End Perio Charting" }).click();
    const [perio] = await waitFor(
      async () => (await session(page)).perio,
      (list: Perio[]) => list.length === 1 && list[0]!.transcript !== undefined,
    );
    expect(perio.text).toBe("Upper right one, three two three.");
    expect(perio.mimeType).toContain("audio/webm");
    expect(perio.head).toEqual(WEBM);
    expect(perio.transcript).toBe("upper right one pocket depths three two three");
    const [call] = rig.speech.prerecordedCalls;
    expect(call).toMatchObject({ authorization: `Token ${SPEECH_KEY}`, fetchedWebm: true, status: 200 });
    // The cost is posted after the transcript shows.
    const costs = await waitFor(
      () =>
        rig.standIns.cloud.usage.costEvents.filter(
          (event: { appointmentId?: string }) => event.appointmentId === appointmentId,
        ),
      (list: unknown[]) => list.length > 0,
    );
    expect(costs).toEqual([
      expect.objectContaining({
        service: "stt",
        audioMs: 4250,
        costMicroUsd: 340,
        metadata: { source: "desktop-prerecorded" },
      }),
    ]);
    rig.speech.prerecordedCalls.length = 0;
  });

  it.each([
    [1011, "Transcription service error. Try again in a moment."],
    [1012, "Voice connection closed by the service. Try again."],
    [1006, "Voice connection dropped (network, sleep, or app backgrounded). Check your connection and try again."],
  ])("a close with %i shows its text under the orb", async (code, text) => {
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    await continueSession(page);
    await rig.speech.send("hello");
    await waitFor(
      () => caption(page),
      (shown) => shown.includes("hello"),
    );
    await rig.speech.closeWith(code);
    expect(await page.locator("[data-slot=session-error]").innerText()).toBe(text);
  });

  it("after a 1006 drop, Resume listening goes on with the old text and the new, in one recording", async () => {
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    const first = await continueSession(page);
    await rig.speech.send("Upper right is healthy.");
    await waitFor(
      () => first.frames,
      (frames) => frames >= 3,
    );
    await rig.speech.closeWith(1006);
    await page.locator("[data-slot=session-error]").waitFor();
    await page.screenshot({ path: screenshotPath("session-dropped") });
    await page.getByRole("button", { name: "Resume listening" }).click();
    await waitFor(
      () => rig.speech.sessions.size,
      (count) => count >= 2,
    );
    const second = await rig.speech.current();
    expect(second).not.toBe(first);
    await rig.speech.send("Lower left needs a filling.");
    expect(
      await waitFor(
        async () => (await session(page)).finals.at(-1),
        (text) => text === "Upper right is healthy. Lower left needs a filling.",
      ),
    ).toBeDefined();
    expect(await page.locator("[data-slot=session-error]").count()).toBe(0);
    await waitFor(
      () => second.frames,
      (frames) => frames >= 3,
    );
    await page.getByRole("button", { name: "End Appointment" }).click();
    await page.getByRole("button", { name: "End appointment" }).click();
    const [ended] = await waitFor(
      async () => (await session(page)).ended,
      (list: Ended[]) => list.length === 1,
    );
    expect(ended.finalText).toBe("Upper right is healthy. Lower left needs a filling.");
    // The recording holds what both sockets were sent: the first take's bytes, then the second's.
    expect(ended.head).toEqual(WEBM);
    expect(ended.size).toBeGreaterThanOrEqual(first.bytes + second.bytes);
  });

  it("muted, Resume listening after a drop opens a stream that stays muted: nothing is sent, the recording is silent", async () => {
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    const first = await continueSession(page);
    // Two seconds heard before the mute, so that the recording shows what loud is.
    await waitFor(
      () => first.frames,
      (frames) => frames >= 8,
    );
    await page.getByRole("button", { name: "Mute microphone" }).click();
    await page.getByRole("button", { name: "Unmute microphone" }).waitFor();
    await rig.speech.closeWith(1006);
    await page.locator("[data-slot=session-error]").waitFor();

    // The service answers late, as a cloud one does.
    rig.speech.setOpenDelay(300);
    const second = await newSpeechStream(rig, () => page.getByRole("button", { name: "Resume listening" }).click());
    // Its first keep-alive: the new stream has been open and muted for three seconds.
    await waitFor(
      () => second.keepAlives,
      (count) => count >= 1,
    );
    expect(second.frames).toBe(0);
    expect(await page.locator("[data-orb]").getAttribute("data-orb")).toBe("muted");
    expect(await page.locator("[data-slot=session-error]").count()).toBe(0);

    await endAppointment(page);
    const peaks = await recordingPeaks(page);
    expect(Math.max(...peaks.slice(0, 20))).toBeGreaterThan(LOUD);
    // The last two and a half seconds were recorded from the new stream, muted all along.
    expect(peaks.length).toBeGreaterThan(45);
    expect(Math.max(...peaks.slice(-25))).toBeLessThan(SILENT);
  });

  it("the final of words said just before Mute, arriving while muted, stays in the transcript", async () => {
    rig.speech.setOpenDelay(300);
    const page = await sessionShowing("Patient is comfortable.", "lower left two");
    await page.getByRole("button", { name: "Mute microphone" }).click();
    await page.getByRole("button", { name: "Unmute microphone" }).waitFor();
    await rig.speech.send("Lower left two, pocket four.");
    await waitFor(
      async () => (await session(page)).finals.at(-1),
      (text) => text === "Patient is comfortable. Lower left two, pocket four.",
    );
    expect((await endAppointment(page)).finalText).toBe("Patient is comfortable. Lower left two, pocket four.");
  });

  it("an interim showing when perio mode starts, finalised at another length, stays out of the dictation", async () => {
    const page = await sessionShowing("Patient is comfortable.", "um so let us");
    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    await rig.speech.send("So let us.");
    await rig.speech.send("Upper right quadrant, tooth one eight.");
    await rig.speech.send("three two", false);
    await waitFor(
      () => caption(page),
      (text) => text.includes("three two"),
    );
    await page.getByRole("button", { name: "End Perio Charting" }).click();
    const [perio] = await waitFor(
      async () => (await session(page)).perio,
      (list: Perio[]) => list.length === 1,
    );
    expect(perio.text).toBe("Upper right quadrant, tooth one eight. three two");
  });

  it("the end's final keeps the words said before the click by their times, not only those showing", async () => {
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    await continueSession(page);
    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    await rig.speech.send("upper right two three three", false);
    await waitFor(
      () => caption(page),
      (text) => text.includes("three three"),
    );
    await page.getByRole("button", { name: "End Perio Charting" }).click();
    // The last "two" was said before the click but not yet showing; "next" comes long after it.
    // The words lie within the audio's first few milliseconds, before any click can come however
    // fast the page runs.
    const said = ["Upper", "right", "two,", "three", "three", "two."].map((word, i) => ({
      word,
      start: 0.001 + i * 0.001,
      end: 0.0015 + i * 0.001,
    }));
    await rig.speech.send("Upper right two, three three two. Next", true, {
      start: 0,
      duration: 901,
      words: [...said, { word: "Next", start: 900, end: 900.5 }],
    });
    const [perio] = await waitFor(
      async () => (await session(page)).perio,
      (list: Perio[]) => list.length === 1,
    );
    expect(perio.text).toBe("Upper right two, three three two.");
  });

  it("with nothing showing at the click, the final of the reading said before it is kept when the perio transcription fails", async () => {
    rig.speech.setPrerecorded({ status: 503 });
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    await continueSession(page);
    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    // The service times every result; the readings lie in the audio's first milliseconds,
    // before any click can come.
    const first = timedWords(["Upper", "right", "one,", "three", "two", "three."], 0.001);
    await rig.speech.send("Upper right one, three two three.", true, { start: 0, duration: 0.007, words: first });
    await waitFor(
      async () => (await session(page)).finals.at(-1),
      (text) => text === "Upper right one, three two three.",
    );
    // Only the final shows: no words of an interim.
    expect(await caption(page)).toBe("\u201cUpper right one, three two three.\u201d");
    await page.getByRole("button", { name: "End Perio Charting" }).click();
    // Said before the click, finalised after it; "Next" comes long after.
    const second = timedWords(["Upper", "right", "two,", "three", "three", "two."], 0.008);
    await rig.speech.send("Upper right two, three three two. Next", true, {
      start: 0.007,
      duration: 900.5,
      words: [...second, { word: "Next", start: 900, end: 900.5 }],
    });
    const [perio] = await waitFor(
      async () => (await session(page)).perio,
      (list: Perio[]) => list.length === 1 && list[0]!.transcript !== undefined,
    );
    expect(rig.speech.prerecordedCalls.at(-1)).toMatchObject({ fetchedWebm: true, status: 503 });
    // What is charted: the live text, as the recording's transcription failed.
    expect(perio.transcript).toBe("Upper right one, three two three. Upper right two, three three two.");
    expect(perio.text).toBe("Upper right one, three two three. Upper right two, three three two.");
  });

  it("toasts keep clear of the session's centred controls on a narrow window", async () => {
    rig.standIns.cloud.faults.add({
      method: "GET",
      path: "/api/note-templates",
      status: 500,
      body: { error: "Templates unavailable" },
    });
    // The toast's box where its entry transition takes it, read in the page the moment it is
    // shown: it goes away after a few seconds, and on a loaded machine its transition may not
    // have run by then, nor the test have got to look.
    open = await openSessionPage(browser, rig, {
      viewport: { width: 700, height: 750 },
      beforeLoad: (context) =>
        context.addInitScript(() => {
          const watch = new MutationObserver(() => {
            const shown = [...document.querySelectorAll<HTMLElement>("[data-sonner-toast][data-mounted=true]")].find(
              (element) => element.textContent?.includes("Could not load templates"),
            );
            if (!shown) return;
            for (const transition of shown.getAnimations()) transition.finish();
            const { x, y, width, height } = shown.getBoundingClientRect();
            window.__settledToast = { x, y, width, height };
            watch.disconnect();
          });
          watch.observe(document, { subtree: true, attributes: true, attributeFilter: ["data-mounted"] });
        }),
    });
    const { page } = open;
    const toast = (await waitFor(() => page.evaluate(() => window.__settledToast), Boolean))!;
    // The template dialog hides the screen from the accessibility tree: the controls are found by their text.
    for (const name of ["Mute microphone", "Start Perio Mode", "End Appointment"]) {
      const control = (await page.locator(`button[aria-label="${name}"], button:text-is("${name}")`).boundingBox())!;
      const apart =
        toast.x + toast.width <= control.x ||
        control.x + control.width <= toast.x ||
        toast.y + toast.height <= control.y ||
        control.y + control.height <= toast.y;
      expect(apart, name).toBe(true);
    }
    await page.screenshot({ path: screenshotPath("session-toast-narrow") });
  });

  it("at 700 px a dropped connection's text wraps inside the window, and a toast covers none of the screen's text", async () => {
    open = await openSessionPage(browser, rig, { viewport: { width: 700, height: 750 } });
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    await continueSession(page);
    const said = "Lower left six needs a filling, and the upper right molars show some recession on the buccal side.";
    await rig.speech.send(`Upper right is healthy. ${said}`);
    await waitFor(
      () => caption(page),
      (text) => text.includes("buccal side"),
    );
    await rig.speech.closeWith(1006);
    await page.locator("[data-slot=session-error]").waitFor();
    await page.evaluate(() =>
      window.__session.toast!("Could not save the note", "The appointment's recording was not uploaded yet."),
    );
    // Where the toast comes to rest: its entry transition finished, its box read until it holds still.
    const settled = () =>
      page.evaluate(() => {
        const shown = document.querySelector<HTMLElement>("[data-sonner-toast][data-mounted=true]");
        if (!shown) return null;
        for (const transition of shown.getAnimations()) transition.finish();
        const { x, y, width, height } = shown.getBoundingClientRect();
        return JSON.stringify({ x, y, width, height });
      });
    let last: string | null = null;
    const toast = JSON.parse(
      (await waitFor(settled, (box) => {
        const still = box !== null && box === last;
        last = box;
        return still;
      }))!,
    ) as Box;
    await page.screenshot({ path: screenshotPath("session-narrow-drop-and-toast") });

    const boxOf = async (name: string, selector: string) => ({
      name,
      ...(await page.locator(selector).boundingBox())!,
    });
    const texts = [
      await boxOf("error", "[data-slot=session-error]"),
      await boxOf("caption", "[data-slot=session-caption] p"),
      await boxOf("resume", 'button:text-is("Resume listening")'),
    ];
    const error = texts[0]!;
    expect(error.x, "error's left margin").toBeGreaterThanOrEqual(16);
    expect(700 - (error.x + error.width), "error's right margin").toBeGreaterThanOrEqual(16);
    for (const box of [...texts, { name: "toast", ...toast }]) {
      expect(box.x >= 0 && box.y >= 0 && box.x + box.width <= 700 && box.y + box.height <= 750, box.name).toBe(true);
    }
    for (const box of texts) expect(apart(box, toast), `toast over the ${box.name}`).toBe(true);
  });

  it("a service error shows its message", async () => {
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    await continueSession(page);
    await rig.speech.sendError("Audio format not recognised");
    await page.getByText("Deepgram error: Audio format not recognised").waitFor();
  });

  it("ends the appointment with the flushed WebM recording and bills the session once", async () => {
    open = await openSessionPage(browser, rig);
    const { page, host, appointmentId } = open;
    await page.getByText("Check-up (default)").waitFor();
    const stream = await continueSession(page);
    await rig.speech.send("All teeth look healthy.");
    await waitFor(
      () => stream.frames,
      (frames) => frames >= 4,
    );
    await page.getByRole("button", { name: "End Appointment" }).click();
    await page.getByRole("button", { name: "End appointment" }).click();
    const [ended] = await waitFor(
      async () => (await session(page)).ended,
      (list: Ended[]) => list.length === 1,
    );
    expect(ended).toMatchObject({ finalText: "All teeth look healthy.", head: WEBM });
    expect(ended.audioMimeType).toContain("audio/webm");
    expect(ended.size).toBeGreaterThan(0);
    const costs = await waitFor(
      () => host.calls("plugin:event|emit").filter((args) => args.event === "cost:event"),
      (list) => list.length >= 1,
    );
    await page.waitForTimeout(300);
    expect(host.calls("plugin:event|emit").filter((args) => args.event === "cost:event")).toHaveLength(1);
    expect(costs[0]!.payload).toMatchObject({
      appointmentId,
      service: "stt",
      provider: "deepgram",
      model: "nova-3-medical",
      metadata: { source: "local" },
    });
    expect((costs[0]!.payload as { audioMs: number }).audioMs).toBeGreaterThan(0);
  });

  it("a recording whose upload fails at the end is kept, and Try again stores it", async () => {
    const { cloud, store } = rig.standIns;
    const user = cloud.addUser({ email: `dentist-${Date.now()}-upload@clinic.co`, firstName: "Ana" });
    cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" });
    const opened = await openHarnessPage(browser, rig, user.id, "#appointment", new TestHost());
    open = { ...opened, appointmentId: "", user };
    const { page } = opened;
    await page.getByRole("button", { name: "Start appointment" }).click();
    await page.getByText("Check-up (default)").waitFor();
    const stream = await continueSession(page);
    await rig.speech.send("All teeth look healthy.");
    await waitFor(
      () => stream.frames,
      (frames) => frames >= 4,
    );
    cloud.faults.add({
      method: "POST",
      path: /\/audio-upload-url$/,
      status: 503,
      body: { error: "Storage unavailable" },
    });
    await page.getByRole("button", { name: "End Appointment" }).click();
    await page.getByRole("button", { name: "End appointment" }).click();
    await page.getByText("The appointment's recording was not uploaded yet.").waitFor();
    const appointmentId = (await page.locator("[data-slot=detail]").innerText()).replace("Appointment ", "");
    const recordings = () =>
      [...store.objects.entries()].filter(([key]) =>
        new RegExp(`^appointments/${appointmentId}/[^/]+\\.webm$`).test(key),
      );
    // The transcript went on its way all the same; the recording waits.
    await waitFor(
      () => cloud.requestsTo("POST", `/api/appointments/${appointmentId}/end`).length,
      (count) => count === 1,
    );
    expect(recordings()).toHaveLength(0);
    await page.screenshot({ path: screenshotPath("session-upload-failed") });

    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("The appointment's recording was uploaded.").waitFor();
    const stored = recordings().map(([, object]) => [...object.body.subarray(0, 4)]);
    expect(stored).toEqual([WEBM]);
  });

  it("a recording of one take is stored stating its length, as a decoder reads its audio", async () => {
    const { cloud, store } = rig.standIns;
    const user = cloud.addUser({ email: `dentist-${Date.now()}-one-take@clinic.co`, firstName: "Ana" });
    cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" });
    const opened = await openHarnessPage(browser, rig, user.id, "#appointment", new TestHost());
    open = { ...opened, appointmentId: "", user };
    const { page } = opened;
    await page.getByRole("button", { name: "Start appointment" }).click();
    await page.getByText("Check-up (default)").waitFor();
    const stream = await continueSession(page);
    // Some seconds of audio: 16 slices of 250 ms.
    await waitFor(
      () => stream.frames,
      (frames) => frames >= 16,
    );
    await page.getByRole("button", { name: "End Appointment" }).click();
    await page.getByRole("button", { name: "End appointment" }).click();
    const appointmentId = (await page.locator("[data-slot=detail]").innerText()).replace("Appointment ", "");
    const [[, object]] = await waitFor(
      () =>
        [...store.objects.entries()].filter(([key]) =>
          new RegExp(`^appointments/${appointmentId}/[^/]+\\.webm$`).test(key),
        ),
      (list) => list.length === 1,
    );
    const folder = mkdtempSync(path.join(tmpdir(), "kelm-one-take-"));
    try {
      const file = path.join(folder, "stored.webm");
      writeFileSync(file, object!.body);
      const ffprobe = (...args: string[]) =>
        execFileSync("ffprobe", ["-v", "error", ...args, "-of", "csv=p=0", file], { encoding: "utf8" }).trim();
      const stated = ffprobe("-show_entries", "format=duration");
      // What was recorded: where the last packet of the audio ends.
      const recorded = Math.max(
        ...ffprobe("-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time")
          .split("\n")
          .map((line) => line.split(",").reduce((sum, part) => sum + Number(part), 0)),
      );
      expect(recorded).toBeGreaterThan(3);
      expect(stated).not.toBe("N/A");
      expect(Math.abs(Number(stated) - recorded), `stored as ${stated} s, recorded ${recorded} s`).toBeLessThan(1);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("Cancel leaves the session without opening the microphone or the socket", async () => {
    open = await openSessionPage(browser, rig);
    const { page } = open;
    const before = rig.speech.sessions.size;
    await page.getByText("Check-up (default)").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-slot=left]").waitFor();
    expect((await session(page)).cancelled).toBe(1);
    expect(host_calls(open)).not.toContain("get_deepgram_key");
    expect(rig.speech.sessions.size).toBe(before);
  });

  it("shows each perio phase on its button", async () => {
    open = await openSessionPage(browser, rig);
    const { page } = open;
    await page.getByText("Check-up (default)").waitFor();
    await continueSession(page);
    const phases = [
      ["parsing", "sending", null, "Processing..."],
      ["parsing", "analyzing", null, "Analyzing..."],
      ["parsing", "storing", null, "Storing data..."],
      ["parsing", "filling", null, "Filling in Exact..."],
      ["ready", "done", null, "Restart Perio Mode"],
      ["failed", "failed", "Please open a patient file first, then try perio charting again.", "Start Perio Mode"],
    ] as const;
    for (const [status, phase, error, label] of phases) {
      await page.evaluate((view) => window.__session.setPerio?.(view), { status, phase, error });
      await page.getByRole("button", { name: label }).waitFor();
      if (error) expect(await page.locator("[data-slot=perio-error]").innerText()).toBe(error);
      await page.screenshot({ path: screenshotPath(`session-perio-${phase}`) });
    }
  });
});

function host_calls(handle: SessionPageHandle): string[] {
  return handle.host.invocations.map((entry) => entry.cmd);
}
