// The whole perio dictation across the stack: the page in Chromium on its fake microphone,
// kelm-sim as its host (the native commands, the workflow engine and EXACT's stand-in on
// the virtual clock), the model, speech, cloud, relay and object-store stand-ins. What is
// compared is what the dentist dictated and chose: the words, the jaw layout, the chart.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { startModel } from "../standins/model.mjs";
import { UPPER_RIGHT_SIX_CHART as CHART } from "../standins/perio-chart.mjs";
import { SimHost, startSimWithExact } from "./sim-host";
import { fakeMicrophoneArgs, launchBrowser, screenshotPath, waitFor as waitForSoon } from "./support";
import {
  SPEECH_KEY,
  newSpeechStream,
  openPhone,
  spokenWav,
  startVoiceRig,
  type PhoneWindow,
  type VoiceRig,
} from "./voice";

const MODEL_KEY = "model-key-51c2";

// The dictation as the speech service transcribes it: upper right six, buccal pockets three, two, three.
const DICTATED_TRANSCRIPT = "upper right six buccal three two three";

let browser: Browser;
let rig: VoiceRig;
let model: Awaited<ReturnType<typeof startModel>>;
let sim: SimHost | null = null;
let context: BrowserContext | null = null;
let phone: Page | null = null;

const waitFor = <T>(read: () => T | Promise<T>, accept: (value: T) => boolean, timeoutMs = 90_000) =>
  waitForSoon(read, accept, timeoutMs);

beforeAll(async () => {
  const wav = spokenWav("Upper right six. Buccal three two three.");
  [browser, rig, model] = await Promise.all([
    launchBrowser(fakeMicrophoneArgs(wav)),
    startVoiceRig(),
    startModel({ key: MODEL_KEY }),
  ]);
});
afterAll(async () => {
  await browser?.close();
  await Promise.all([rig?.close(), model?.close()]);
});
afterEach(async () => {
  await phone?.context().close();
  phone = null;
  await context?.close();
  await sim?.close();
  context = null;
  sim = null;
});

async function openAppointment({ patient }: { patient: string | null }): Promise<{ page: Page; userId: string }> {
  sim = await startSimWithExact({ speechKey: SPEECH_KEY, modelKey: MODEL_KEY, modelApiBase: model.apiBase }, patient);
  const { cloud } = rig.standIns;
  const user = cloud.addUser({ email: `dentist-${Date.now()}-${Math.random()}@clinic.co`, firstName: "Ana" });
  cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" });
  const tokens = cloud.issueTokens(user.id);
  context = await browser.newContext({ viewport: { width: 1080, height: 750 } });
  await sim.attach(context, rig.site.url, { ...rig.standIns.pageSettings, speechOrigin: rig.speech.url });
  await context.addInitScript((stored) => {
    localStorage.setItem("kelm_access_token", stored.accessToken);
    localStorage.setItem("kelm_refresh_token", stored.refreshToken);
    // The dentist's charting layout: palatal on top in the upper jaw, lingual in the lower.
    localStorage.setItem(
      "kelm_user_settings",
      JSON.stringify({ perioUpperTopLocation: "palatal", perioLowerTopLocation: "lingual", schemaVersion: 1 }),
    );
  }, tokens);
  const page = await sim.openMain(`${rig.site.url}/index.html#appointment`);
  await page.getByRole("button", { name: "Start appointment" }).click();
  await page.getByText("Check-up (default)").waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: "Continue" }).click();
  await rig.speech.current(60_000);
  return { page, userId: user.id };
}

async function dictatePerio(page: Page) {
  await rig.speech.send("Good morning, Ana.");
  await page.getByRole("button", { name: "Start Perio Mode" }).click();
  await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
  await rig.speech.send("Upper right six, buccal three two three.");
  await waitFor(
    () => page.locator("[data-slot=session-caption]").innerText(),
    (text) => text.includes("three two three"),
  );
  // Let the perio recorder collect a few slices of the dictation.
  await page.waitForTimeout(1200);
  await page.getByRole("button", { name: "End Perio Charting" }).click();
}

const appointmentOf = (userId: string) =>
  [...rig.standIns.cloud.appointments.values()].find((entry: { ownerId: string }) => entry.ownerId === userId)
    ?.record as { id: string; workflowRuns?: { workflowId: string; status: string; error?: string }[] };

describe("perio dictation through kelm-sim", { timeout: 300_000 }, () => {
  it("charts the dictated values into EXACT with the dentist's layout, and reports it once", async () => {
    model.reply(JSON.stringify(CHART));
    rig.speech.setPrerecorded({ transcript: DICTATED_TRANSCRIPT, duration: 3.5 });
    const { page, userId } = await openAppointment({ patient: "Ana Ruiz" });
    await dictatePerio(page);
    await page
      .getByRole("button", { name: "Restart Perio Mode" })
      .waitFor({ timeout: 120_000 })
      .catch(async (failure) => {
        await page.screenshot({ path: screenshotPath("native-perio-stuck") });
        console.error("stuck:", await page.locator("body").innerText());
        console.error(
          "events:",
          JSON.stringify(sim!.events.map((entry) => [entry.event, entry.payload])).slice(0, 4000),
        );
        console.error("model calls:", model.calls.length, "sim log:", sim!.stderr.slice(-30).join("\n"));
        throw failure;
      });
    const appointment = appointmentOf(userId);
    await page.screenshot({ path: screenshotPath("native-perio-ready") });

    // The whole recording was transcribed from the object store with the native side's key.
    const prerecorded = rig.speech.prerecordedCalls.at(-1)!;
    expect(prerecorded).toMatchObject({ authorization: `Token ${SPEECH_KEY}`, fetchedWebm: true, status: 200 });

    // The model got the perio prompt, the JSON schema and the transcript the service gave.
    expect(model.calls).toHaveLength(1);
    const request = model.calls[0]!.body as {
      contents: { parts: { text: string }[] }[];
      systemInstruction?: { parts: { text: string }[] };
      generationConfig?: { maxOutputTokens?: number; responseMimeType?: string; responseJsonSchema?: unknown };
    };
    expect(JSON.stringify(request.contents)).toContain(DICTATED_TRANSCRIPT);
    expect(request.systemInstruction?.parts[0]?.text.length ?? 0).toBeGreaterThan(0);
    expect(request.generationConfig).toMatchObject({ maxOutputTokens: 32768, responseMimeType: "application/json" });
    expect(request.generationConfig?.responseJsonSchema).toMatchObject({ properties: { sections: expect.anything() } });

    // The chart is stored with the appointment.
    const stored = rig.standIns.store.objects.get(`appointments/${appointment.id}/extractions/perio.json`);
    expect(JSON.parse(stored!.body.toString())).toMatchObject({ type: "perio", schemaVersion: "1", data: CHART });

    // The run was started with the dentist's layout and the chart.
    const [start] = sim!.calls("start_workflow");
    expect(start!.args).toMatchObject({
      workflowId: "system-perio-charting",
      appointmentId: appointment.id,
      perioLayout: { upperTop: "palatal", lowerTop: "lingual" },
    });
    expect(JSON.parse(String((start!.args.variables as Record<string, string>).perio_data))).toEqual(CHART);

    // The progress window was opened as a page of its own at its address and size.
    const overlay = sim!.opened.find((entry) => entry.label === "progress-overlay");
    expect(overlay).toMatchObject({ width: 360, height: 96 });
    expect(overlay!.url).toContain("index.html?overlay=true");

    // EXACT holds exactly what was dictated: tooth 16's buccal pockets, in the upper jaw's
    // lower row (palatal is on top), the third tooth from the left; nothing anywhere else.
    const saved = await sim!.sim<{ panes: Record<string, { value: number | null }[]> }>("exact.saved_chart");
    const filled = Object.entries(saved.panes).flatMap(([pane, cells]) =>
      cells.flatMap((cell, index) => (cell.value === null ? [] : [[pane, index, cell.value]])),
    );
    expect(filled).toEqual([
      ["32011", 6, 3],
      ["32011", 7, 2],
      ["32011", 8, 3],
    ]);

    await waitFor(
      () => appointmentOf(userId).workflowRuns?.[0]?.status,
      (status) => status === "succeeded",
    );
    const batches = () =>
      rig.standIns.cloud.usage.batches.filter(
        (batch: { workflowId: string }) => batch.workflowId === "system-perio-charting",
      );
    await waitFor(batches, (list) => list.length >= 1);
    const costs = () =>
      rig.standIns.cloud.usage.costEvents.filter(
        (event: { appointmentId?: string | null }) => event.appointmentId === appointment.id,
      ) as { service: string; metadata?: { source?: string } }[];
    await waitFor(costs, (list) => list.some((event) => event.service === "workflow_llm"));

    // Ending the appointment bills the live session.
    await page.getByRole("button", { name: "End Appointment" }).click();
    await page.getByRole("button", { name: "End appointment" }).click();
    await page.locator("[data-slot=detail]").waitFor();
    await waitFor(costs, (list) => list.some((event) => event.metadata?.source === "local"));
    await page.waitForTimeout(2000);
    expect(batches()).toEqual([expect.objectContaining({ workflowSuccess: true, workflowOutcome: "saved" })]);
    const bySource = costs()
      .map((event) => `${event.service}/${event.metadata?.source ?? ""}`)
      .sort();
    expect(bySource).toEqual(["stt/desktop-prerecorded", "stt/local", "workflow_llm/"]);
  });

  it("a dictation with a dropped connection in it, resumed, charts every tooth dictated from its whole recording", async () => {
    // Upper right six, buccal three two three; after the drop, lower left six, lingual two two three.
    const chart = {
      ...CHART,
      sections: [
        ...CHART.sections,
        {
          jaw: "lower",
          type: "poc",
          location: "lingual",
          measurements: [{ tooth: 36, values: [2, 2, 3], bleeding: [], suppuration: [] }],
        },
      ],
    };
    const heard = `${DICTATED_TRANSCRIPT} lower left six lingual two two three`;
    model.reply(JSON.stringify(chart));
    rig.speech.setPrerecorded({ transcript: heard, duration: 6 });
    const { page } = await openAppointment({ patient: "Ana Ruiz" });
    const first = await rig.speech.current();
    const caption = () => page.locator("[data-slot=session-caption]").innerText();
    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    const began = Date.now();
    await rig.speech.send("Upper right six, buccal three two three.");
    await waitFor(caption, (text) => text.includes("buccal three two three"));
    const framesAtDrop = first.frames;
    await waitFor(
      () => first.frames,
      (frames) => frames >= framesAtDrop + 4,
    );

    await rig.speech.closeWith(1006);
    await page.locator("[data-slot=session-error]").waitFor();
    // The service answers late, as a cloud one does.
    rig.speech.setOpenDelay(300);
    try {
      const second = await newSpeechStream(rig, () => page.getByRole("button", { name: "Resume listening" }).click());
      await rig.speech.send("Lower left six, lingual two two three.");
      await waitFor(caption, (text) => text.includes("lingual two two three"));
      await waitFor(
        () => second.frames,
        (frames) => frames >= 4,
      );
    } finally {
      rig.speech.setOpenDelay(0);
    }
    const ended = Date.now();
    await page.getByRole("button", { name: "End Perio Charting" }).click();
    const perioError = page.locator("[data-slot=perio-error]");
    await page.getByRole("button", { name: "Restart Perio Mode" }).or(perioError).waitFor({ timeout: 120_000 });
    expect(await perioError.allInnerTexts()).toEqual([]);

    // What was transcribed is the recording of the whole dictation, from its start to its end.
    const { audio } = rig.speech.prerecordedCalls.at(-1)!;
    const seconds = await page.evaluate(
      async (bytes) => {
        const decoded = await new OfflineAudioContext(1, 48_000, 48_000).decodeAudioData(new Uint8Array(bytes).buffer);
        return decoded.duration;
      },
      [...audio!],
    );
    expect(seconds).toBeGreaterThan((ended - began) / 1000 - 0.5);
    expect(JSON.stringify(model.calls.at(-1)!.body)).toContain(heard);

    // EXACT holds both teeth: 16's buccal pockets in the upper jaw's lower row (palatal is on
    // top), and 36's lingual ones, fourteenth from the left, in the lower jaw's top row.
    const saved = await sim!.sim<{ panes: Record<string, { value: number | null }[]> }>("exact.saved_chart");
    const filled = Object.entries(saved.panes).flatMap(([pane, cells]) =>
      cells.flatMap((cell, index) => (cell.value === null ? [] : [[pane, index, cell.value]])),
    );
    expect(filled.filter(([pane]) => pane === "32011")).toEqual([
      ["32011", 6, 3],
      ["32011", 7, 2],
      ["32011", 8, 3],
    ]);
    expect(filled.filter(([pane]) => pane !== "32011").map(([, index, value]) => [index, value])).toEqual([
      [39, 2],
      [40, 2],
      [41, 3],
    ]);
  });

  it("with the phone, a dictation with a dropped connection in it charts nothing and says why", async () => {
    model.reply(JSON.stringify(CHART));
    const { page } = await openAppointment({ patient: "Ana Ruiz" });
    const { relay } = rig.standIns;
    const caption = () => page.locator("[data-slot=session-caption]").innerText();
    await page.getByRole("button", { name: "Use phone as microphone" }).click();
    const sessionId = await waitFor(
      () => relay.latestSession(),
      (id) => id !== null,
    );
    await relay.waitForSocket(sessionId!, "desktop", 45_000);
    // Its stop is said a second after its recorder stopped, after a start asked at once would be.
    phone = await openPhone(browser, rig, sessionId!, { stopAnnouncedAfterMs: 1000 });
    await newSpeechStream(rig, () => phone!.evaluate(() => (window as unknown as PhoneWindow).phone.startAtOnce()));

    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    await rig.speech.send("Upper right six, buccal three two three.");
    await waitFor(caption, (text) => text.includes("buccal three two three"));
    await rig.speech.closeWith(1006);
    await page.locator("[data-slot=session-error]").waitFor();
    // What the dentist says now, the upper left, reaches no service.
    await newSpeechStream(rig, () => page.getByRole("button", { name: "Resume listening" }).click());
    // The old recording's stop, said late, leaves the new one listening.
    await waitFor(
      () => phone!.evaluate(() => (window as unknown as PhoneWindow).phone.stopsAnnounced),
      (count) => count >= 1,
    );
    await rig.speech.send("Lower left six, lingual two two three.");
    await waitFor(caption, (text) => text.includes("lingual two two three"));
    await page.getByRole("button", { name: "End Perio Charting" }).click();

    const perioError = page.locator("[data-slot=perio-error]");
    await page.getByRole("button", { name: "Restart Perio Mode" }).or(perioError).waitFor({ timeout: 120_000 });
    expect(await perioError.allInnerTexts()).toEqual([
      "Part of the perio dictation was not heard (the voice connection stopped), so nothing was charted. Dictate the chart again.",
    ]);
    expect(sim!.calls("start_workflow")).toEqual([]);
    expect(await sim!.sim("exact.saved_chart")).toBeNull();
  });

  it("with no patient file open types nothing and says to open it first", async () => {
    model.reply(JSON.stringify(CHART));
    rig.speech.setPrerecorded({ transcript: DICTATED_TRANSCRIPT, duration: 3.5 });
    const { page, userId } = await openAppointment({ patient: null });
    await dictatePerio(page);
    const text = "Open the patient's file in EXACT first, then refill the chart.";
    await page.locator("[data-slot=perio-error]", { hasText: text }).waitFor({ timeout: 120_000 });
    await page.screenshot({ path: screenshotPath("native-perio-no-patient") });
    expect(appointmentOf(userId).workflowRuns ?? []).toEqual([]);
    expect(await sim!.sim("exact.saved_chart")).toBeNull();
  });
});
