// The phone as the microphone: a desktop page without any input device opens the phone
// dialog; a second Chromium page on the fake microphone joins the relay as the phone,
// records, and its words reach the session screen; then the desktop's socket drops and
// comes back, and the session expires.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { TestHost, fakeMicrophoneArgs, launchBrowser, screenshotPath, waitFor as waitForSoon } from "./support";
import {
  openHarnessPage,
  openPhone,
  openSessionPage,
  recordingPeaks,
  spokenWav,
  startVoiceRig,
  type PhoneWindow,
  type SessionPageHandle,
  type VoiceRig,
  timedWords,
} from "./voice";

let desktopBrowser: Browser;
let phoneBrowser: Browser;
let rig: VoiceRig;
let desktop: Pick<SessionPageHandle, "context" | "page" | "host"> | null = null;
let phoneContext: BrowserContext | null = null;

const waitFor = <T>(read: () => T | Promise<T>, accept: (value: T) => boolean, timeoutMs = 45_000) =>
  waitForSoon(read, accept, timeoutMs);

beforeAll(async () => {
  const wav = spokenWav("Lower left six. Two three two.");
  [desktopBrowser, phoneBrowser, rig] = await Promise.all([
    launchBrowser(),
    launchBrowser(fakeMicrophoneArgs(wav)),
    startVoiceRig(),
  ]);
});
afterAll(async () => {
  await Promise.all([desktopBrowser?.close(), phoneBrowser?.close()]);
  await rig?.close();
});
afterEach(async () => {
  await Promise.all([desktop?.context.close(), phoneContext?.close()]);
  desktop = null;
  phoneContext = null;
});

/** The phone's page, in a context of its own that the test closes after it. */
async function joinAsPhone(sessionId: string): Promise<Page> {
  const page = await openPhone(phoneBrowser, rig, sessionId);
  phoneContext = page.context();
  return page;
}

/** The session page gone on to the phone dialog, and the relay session its QR code names. */
async function openPhoneDialog() {
  desktop = await openSessionPage(desktopBrowser, rig);
  const { page } = desktop;
  await page.getByText("Check-up (default)").waitFor();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.locator("[data-slot=qr-code] svg").waitFor();
  const sessionId = await waitFor(
    () => rig.standIns.relay.latestSession(),
    (id) => id !== null,
  );
  return { page, sessionId };
}

describe("phone microphone", { timeout: 240_000 }, () => {
  it("without an input device the phone records into the session, survives a drop and expires", async () => {
    rig.speech.script(
      [
        { transcript: "lower left six", isFinal: false },
        { transcript: "lower left six. Two three two.", isFinal: true },
      ],
      3,
    );
    desktop = await openSessionPage(desktopBrowser, rig);
    const { page } = desktop;
    const { relay } = rig.standIns;
    await page.getByText("Check-up (default)").waitFor();
    await page.getByRole("button", { name: "Continue" }).click();

    await page.getByText("Use your phone's microphone").waitFor();
    await page.getByText("Your desktop doesn't have a microphone. Scan to continue speaking to Kelm.").waitFor();
    await page.locator("[data-slot=qr-code] svg").waitFor();
    await page.screenshot({ path: screenshotPath("session-phone-dialog") });
    const sessionId = await waitFor(
      () => relay.latestSession(),
      (id) => id !== null,
    );
    await relay.waitForSocket(sessionId!, "desktop", 45_000);
    expect(relay.upgrades.filter((entry: { role: string }) => entry.role === "desktop")).toHaveLength(1);

    const phone = await joinAsPhone(sessionId!);
    await page.getByText("Use your phone's microphone").waitFor({ state: "detached" });

    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.announceStart());
    const stream = await rig.speech.current(45_000);
    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.record());
    const shown = await waitFor(
      () => page.locator("[data-slot=session-caption]").innerText(),
      (text) => text.includes("Two three two."),
    );
    expect(shown).toContain("Two three two.");
    expect(stream.webm).toBe(true);
    expect(await page.evaluate(() => window.__session.finals)).toEqual(["lower left six. Two three two."]);
    await page.screenshot({ path: screenshotPath("session-phone-listening") });

    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.stop());
    await waitFor(
      () => stream.closeCode,
      (code) => code !== null,
    );

    const desktopJoins = () => relay.upgrades.filter((entry: { role: string }) => entry.role === "desktop").length;
    relay.dropDesktop(sessionId!);
    expect(await waitFor(desktopJoins, (count) => count >= 2)).toBe(2);
    await waitFor(
      () => relay.socketCount(sessionId!, "desktop"),
      (count) => count === 1,
    );

    relay.expire(sessionId!);
    await waitFor(
      () => relay.socketCount(sessionId!, "desktop"),
      (count) => count === 0,
    );
    // Longer than the first reconnection wait: an expired session is never joined again.
    await page.waitForTimeout(2500);
    expect(desktopJoins()).toBe(2);
  });

  it("a session that runs out under the open dialog gives a new QR; a stop and a restart keep both halves; muted audio is dropped", async () => {
    const { page, sessionId: expired } = await openPhoneDialog();
    const { relay } = rig.standIns;
    const qrOf = () => page.locator("[data-slot=qr-code]").innerHTML();
    const firstQr = await qrOf();
    await relay.waitForSocket(expired!, "desktop", 45_000);
    relay.expire(expired!);
    const sessionId = await waitFor(
      () => relay.latestSession(),
      (id) => id !== null && id !== expired,
    );
    await waitFor(qrOf, (svg) => svg.includes("<svg") && svg !== firstQr);
    await page.screenshot({ path: screenshotPath("session-phone-new-qr") });
    await relay.waitForSocket(sessionId!, "desktop", 45_000);

    const phone = await joinAsPhone(sessionId!);
    await page.getByText("Use your phone's microphone").waitFor({ state: "detached" });
    const finals = async () => (await page.evaluate(() => window.__session.finals)).at(-1);
    const half = async (words: string) => {
      rig.speech.script([{ transcript: words, isFinal: true }], 3);
      const before = rig.speech.sessions.size;
      await phone.evaluate(() => (window as unknown as PhoneWindow).phone.announceStart());
      await waitFor(
        () => rig.speech.sessions.size,
        (count) => count > before,
      );
      const stream = await rig.speech.current(45_000);
      await phone.evaluate(() => (window as unknown as PhoneWindow).phone.record());
      return stream;
    };

    const first = await half("Upper right one eight.");
    await waitFor(finals, (text) => text === "Upper right one eight.");
    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.stop());
    await waitFor(
      () => first.closeCode,
      (code) => code !== null,
    );
    const second = await half("Three two three.");
    await waitFor(finals, (text) => text === "Upper right one eight. Three two three.");
    // The stand-in plays its script to every new stream: the phone's new recording at the
    // unmute below (heard or not, by how soon the test stops it) must not say it again.
    rig.speech.script([]);

    // Muted: the phone is asked to stop; what it still sends goes nowhere. Words heard while
    // muted were said before the mute: they are kept.
    await page.getByRole("button", { name: "Mute microphone" }).click();
    await waitFor(
      () => (relay.received(sessionId!) as { type: string }[]).map((message) => message.type),
      (types: string[]) => types.includes("desktop:recording:stop"),
    );
    const bytesWhenMuted = second.bytes;
    await page.waitForTimeout(1500);
    await rig.speech.send("Private words.");
    await page.waitForTimeout(500);
    expect(second.bytes).toBe(bytesWhenMuted);
    expect(await finals()).toBe("Upper right one eight. Three two three. Private words.");
    await page.getByRole("button", { name: "Unmute microphone" }).click();
    await waitFor(
      () => (relay.received(sessionId!) as { type: string }[]).map((message) => message.type),
      (types: string[]) => types.includes("desktop:recording:start"),
    );
    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.stop());
    await waitFor(
      () => second.closeCode,
      (code) => code !== null,
    );

    await page.getByRole("button", { name: "End Appointment" }).click();
    await page.getByRole("button", { name: "End appointment" }).click();
    const [ended] = await waitFor(
      () => page.evaluate(() => window.__session.ended),
      (list) => list.length === 1,
    );
    expect(ended!.finalText).toBe("Upper right one eight. Three two three. Private words.");
    // The recording holds what the service was sent of both halves (and each half's last
    // slice, sent after the phone's stop), and nothing of the muted time.
    expect(ended!.size).toBeGreaterThan(first.bytes);
    expect(ended!.head).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
  });

  it("a phone that records at once is heard from its first words while the speech service opens late", async () => {
    rig.speech.setOpenDelay(300);
    rig.speech.script([{ transcript: "Lower left six.", isFinal: true }], 3);
    try {
      const { page, sessionId } = await openPhoneDialog();
      const { relay } = rig.standIns;
      await relay.waitForSocket(sessionId!, "desktop", 45_000);
      const phone = await joinAsPhone(sessionId!);
      await page.getByText("Use your phone's microphone").waitFor({ state: "detached" });

      await phone.evaluate(() => (window as unknown as PhoneWindow).phone.startAtOnce());
      const stream = await rig.speech.current(45_000);
      await waitFor(
        () => page.locator("[data-slot=session-caption]").innerText(),
        (text) => text.includes("Lower left six."),
      );
      expect(stream.webm).toBe(true);
      expect(await page.evaluate(() => window.__session.finals)).toEqual(["Lower left six."]);

      // Mute and unmute: the phone is asked to stop and start again; its new recording is a
      // new stream that is heard too.
      rig.speech.script([{ transcript: "Three two three.", isFinal: true }], 3);
      const before = rig.speech.sessions.size;
      await page.getByRole("button", { name: "Mute microphone" }).click();
      await waitFor(
        () => stream.closeCode,
        (code) => code !== null,
      );
      await page.getByRole("button", { name: "Unmute microphone" }).click();
      await waitFor(
        () => rig.speech.sessions.size,
        (count) => count > before,
      );
      const again = await rig.speech.current(45_000);
      await waitFor(
        () => page.evaluate(() => window.__session.finals.at(-1)),
        (text) => text === "Lower left six. Three two three.",
      );
      expect(again.webm).toBe(true);

      await page.getByRole("button", { name: "End Appointment" }).click();
      await page.getByRole("button", { name: "End appointment" }).click();
      const [ended] = await waitFor(
        () => page.evaluate(() => window.__session.ended),
        (list) => list.length === 1,
      );
      expect(ended!.finalText).toBe("Lower left six. Three two three.");
      expect(ended!.head).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
      // The recording decodes, and holds the phone's speech.
      const peaks = await recordingPeaks(page);
      expect(peaks.length).toBeGreaterThan(10);
      expect(Math.max(...peaks)).toBeGreaterThan(0.05);
    } finally {
      rig.speech.setOpenDelay(0);
    }
  });

  it("with nothing showing at the click, the final of the phone's last reading said before it is charted", async () => {
    rig.speech.script([]);
    const { page, sessionId } = await openPhoneDialog();
    await rig.standIns.relay.waitForSocket(sessionId!, "desktop", 45_000);
    const phone = await joinAsPhone(sessionId!);
    await page.getByText("Use your phone's microphone").waitFor({ state: "detached" });
    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.startAtOnce());
    const stream = await rig.speech.current(45_000);
    await waitFor(
      () => stream.frames,
      (frames) => frames > 0,
    );
    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    // The service times every result; the readings lie in the audio's first milliseconds,
    // before any click can come.
    const first = timedWords(["Upper", "right", "one,", "three", "two", "three."], 0.001);
    await rig.speech.send("Upper right one, three two three.", true, { start: 0, duration: 0.007, words: first });
    await waitFor(
      () => page.evaluate(() => window.__session.finals.at(-1)),
      (text) => text === "Upper right one, three two three.",
    );
    // Only the final shows: no words of an interim.
    expect(await page.locator("[data-slot=session-caption]").innerText()).toBe(
      "\u201cUpper right one, three two three.\u201d",
    );
    await page.getByRole("button", { name: "End Perio Charting" }).click();
    // Said before the click, finalised after it; "Next" comes long after.
    const second = timedWords(["Upper", "right", "two,", "three", "three", "two."], 0.008);
    await rig.speech.send("Upper right two, three three two. Next", true, {
      start: 0.007,
      duration: 900.5,
      words: [...second, { word: "Next", start: 900, end: 900.5 }],
    });
    const [perio] = await waitFor(
      () => page.evaluate(() => window.__session.perio),
      (list) => list.length === 1,
    );
    // No perio recording from the phone: the live text is what is charted.
    expect(perio!.size).toBe(0);
    expect(perio!.text).toBe("Upper right one, three two three. Upper right two, three three two.");
  });

  it("the chat composer takes a request from the phone and hands it over once, however often Enter is pressed", async () => {
    const { cloud, relay } = rig.standIns;
    const user = cloud.addUser({ email: `composer-${Date.now()}@clinic.co`, firstName: "Ana" });
    const host = new TestHost({
      match_system_command: ({ input }) => ({
        matched: true,
        workflow: { id: "add-patient", name: "Add Patient", description: "", trigger_patterns: [], step_count: 3 },
        workflow_id: "add-patient",
        extracted_variables: {
          patient_name: String(input)
            .replace(/^Add patient /, "")
            .replace(/\.$/, ""),
        },
        missing_variables: [],
        confidence: 0.9,
        error: null,
      }),
      start_workflow: () => "run-add",
    });
    const opened = await openHarnessPage(desktopBrowser, rig, user.id, "#chat", host);
    desktop = opened;
    const { page } = opened;

    // No microphone on this desktop: the voice button offers the phone.
    await page.getByRole("button", { name: "Voice input" }).click();
    await page.locator("[data-slot=qr-code] svg").waitFor();
    const sessionId = await waitFor(
      () => relay.latestSession(),
      (id) => id !== null,
    );
    await relay.waitForSocket(sessionId!, "desktop", 45_000);
    const phone = await joinAsPhone(sessionId!);
    await page.getByText("Use your phone's microphone").waitFor({ state: "detached" });
    const sent = () => relay.received(sessionId!) as { type: string; text?: string; isFinal?: boolean }[];

    await page.getByRole("button", { name: "Voice input" }).click();
    await waitFor(
      () => sent().map((message) => message.type),
      (types) => types.includes("desktop:recording:start"),
    );
    rig.speech.script(
      [
        { transcript: "add patient", isFinal: false },
        { transcript: "Add patient Ann Lee.", isFinal: true },
      ],
      3,
    );
    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.announceStart());
    await rig.speech.current(45_000);
    await phone.evaluate(() => (window as unknown as PhoneWindow).phone.record());
    const box = page.getByRole("textbox");
    await waitFor(
      () => box.inputValue(),
      (text) => text === "Add patient Ann Lee.",
    );
    expect(sent().filter((message) => message.type === "desktop:transcript")).toContainEqual({
      type: "desktop:transcript",
      text: "Add patient Ann Lee.",
      isFinal: false,
    });
    await page.screenshot({ path: screenshotPath("chat-composer-phone") });

    // The recording's upload is slow: a second Enter meanwhile must not send the request again.
    cloud.faults.add({ method: "POST", path: /\/audio-upload-url$/, delayMs: 2500 });
    await box.press("Enter");
    await box.press("Enter");
    // While the recording uploads, the request shows as on its way.
    await page.getByRole("button", { name: "Sending", exact: true }).waitFor();
    await page.getByRole("status").getByText("Sending...").waitFor();
    await page.screenshot({ path: screenshotPath("chat-composer-sending") });
    await waitFor(
      () => host.calls("start_workflow").length,
      (count) => count === 1,
    );
    await page.getByRole("button", { name: "Send", exact: true }).waitFor();
    expect(await page.getByText("Sending...").count()).toBe(0);
    await page.waitForTimeout(1500);
    expect(host.calls("match_system_command")).toStrictEqual([{ input: "Add patient Ann Lee." }]);
    expect(host.calls("start_workflow")).toHaveLength(1);
    expect(host.calls("start_workflow")[0]).toMatchObject({ variables: { patient_name: "Ann Lee" } });
    const types = sent().map((message) => message.type);
    expect(types.filter((type) => type === "desktop:submit")).toHaveLength(1);
    expect(types.slice(types.indexOf("desktop:submit"))).toContain("desktop:recording:stop");
    expect(cloud.requestsTo("POST", /\/audio-upload-url$/)).toHaveLength(1);
  });

  describe("a phone that goes away while it records", () => {
    /** The phone joined and recording into the session, its first words on the screen. */
    async function recordingPhone() {
      rig.speech.script([{ transcript: "Upper right one.", isFinal: true }], 3);
      const { page, sessionId } = await openPhoneDialog();
      await rig.standIns.relay.waitForSocket(sessionId!, "desktop", 45_000);
      const phone = await joinAsPhone(sessionId!);
      await page.getByText("Use your phone's microphone").waitFor({ state: "detached" });
      await phone.evaluate(() => (window as unknown as PhoneWindow).phone.startAtOnce());
      const stream = await rig.speech.current(45_000);
      await waitFor(
        () => page.evaluate(() => window.__session.finals.at(-1)),
        (text) => text === "Upper right one.",
      );
      return { page, sessionId: sessionId!, phone, stream };
    }

    /** The phone records again: its words are heard after the first, and the session ends with both. */
    async function heardAgain(page: Page, sessionsBefore: number) {
      await waitFor(
        () => rig.speech.sessions.size,
        (count) => count > sessionsBefore,
      );
      await waitFor(
        () => page.evaluate(() => window.__session.finals.at(-1)),
        (text) => text === "Upper right one. Three two three.",
      );
      await page.getByRole("button", { name: "Reconnect phone" }).waitFor({ state: "detached" });
      await page.getByRole("button", { name: "End Appointment" }).click();
      await page.getByRole("button", { name: "End appointment" }).click();
      const [ended] = await waitFor(
        () => page.evaluate(() => window.__session.ended),
        (list) => list.length === 1,
      );
      expect(ended!.finalText).toBe("Upper right one. Three two three.");
      expect(ended!.head).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    }

    it.each([
      ["its connection drops", false],
      ["the relay says it is reconnecting", true],
    ])("when %s, listening stops and says so, and goes on once it is back", async (_name, relaySays) => {
      const { page, sessionId, phone, stream } = await recordingPhone();
      const drop = () => phone.evaluate(() => (window as unknown as PhoneWindow).phone.drop());
      if (relaySays) rig.standIns.relay.peerReconnecting(sessionId);
      else await drop();
      await page.getByText("The phone lost its connection. Listening goes on when it reconnects.").waitFor();
      await page.getByRole("button", { name: "Reconnect phone" }).waitFor();
      await waitFor(
        () => stream.closeCode,
        (code) => code !== null,
      );
      await page.screenshot({ path: screenshotPath("session-phone-dropped") });
      if (relaySays) await drop();

      rig.speech.script([{ transcript: "Three two three.", isFinal: true }], 3);
      const before = rig.speech.sessions.size;
      await phone.evaluate(() => (window as unknown as PhoneWindow).phone.rejoin());
      await heardAgain(page, before);
    });

    it("when the relay session runs out, the speech connection closes, and Reconnect phone gives a new session", async () => {
      const { page, sessionId, stream } = await recordingPhone();
      const { relay } = rig.standIns;
      relay.expire(sessionId);
      await waitFor(
        () => stream.closeCode,
        (code) => code !== null,
      );
      await page.getByText("The phone's session ran out. Reconnect the phone to go on.").waitFor();
      await page.screenshot({ path: screenshotPath("session-phone-expired") });

      await phoneContext?.close();
      rig.speech.script([{ transcript: "Three two three.", isFinal: true }], 3);
      const before = rig.speech.sessions.size;
      await page.getByRole("button", { name: "Reconnect phone" }).click();
      await page.locator("[data-slot=qr-code] svg").waitFor();
      const renewed = await waitFor(
        () => relay.latestSession(),
        (id) => id !== null && id !== sessionId,
      );
      await relay.waitForSocket(renewed!, "desktop", 45_000);
      await joinAsPhone(renewed!);
      await page.getByText("Use your phone's microphone").waitFor({ state: "detached" });
      await heardAgain(page, before);
    });
  });
});
