// The phone as the microphone: a desktop page without any input device opens the phone
// dialog; a second Chromium page on the fake microphone joins the relay as the phone,
// records, and its words reach the session screen; then the desktop's socket drops and
// comes back, and the session expires.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { fakeMicrophoneArgs, launchBrowser, screenshotPath, waitFor as waitForSoon } from "./support";
import { openSessionPage, spokenWav, startVoiceRig, type SessionPageHandle, type VoiceRig } from "./voice";

let desktopBrowser: Browser;
let phoneBrowser: Browser;
let rig: VoiceRig;
let desktop: SessionPageHandle | null = null;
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

/** The phone's page: joins the relay session as role=phone and can record in 250 ms slices. */
async function joinAsPhone(sessionId: string): Promise<Page> {
  phoneContext = await phoneBrowser.newContext();
  const page = await phoneContext.newPage();
  await page.goto(`${rig.standIns.cloud.url}/health`);
  const address = `${rig.standIns.relay.url.replace(/^http/, "ws")}/ws?session=${sessionId}&role=phone`;
  await page.evaluate(async (url) => {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    let recorder: MediaRecorder | null = null;
    Object.assign(window, {
      phone: {
        announceStart: () => ws.send(JSON.stringify({ type: "phone:recording:start" })),
        record: () => {
          recorder = new MediaRecorder(stream, { mimeType: "audio/webm;codecs=opus" });
          recorder.ondataavailable = (event) => {
            if (event.data.size > 0 && ws.readyState === WebSocket.OPEN) ws.send(event.data);
          };
          recorder.start(250);
        },
        stop: () => {
          recorder?.stop();
          ws.send(JSON.stringify({ type: "phone:recording:stop" }));
        },
      },
    });
  }, address);
  return page;
}

type PhoneWindow = { phone: { announceStart(): void; record(): void; stop(): void } };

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
});
