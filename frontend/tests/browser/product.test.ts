// The whole product as a new dentist meets it: the built page in Chromium on its fake
// microphone, kelm-sim as its desktop host (the native commands, the perio workflow and
// EXACT's stand-in on a virtual clock), and the cloud, relay, object-store, speech and model
// stand-ins. The dentist signs up, chooses a charting layout, records an appointment with a
// perio dictation, reads the detail, refills the chart after changing the layout, cancels a
// fill from the progress window, and signs out and in again. What EXACT holds is compared
// with what the dentist dictated and the layout they chose, read the way EXACT shows it.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { startStandIns } from "../standins/cloud.mjs";
import { startModel } from "../standins/model.mjs";
import { startSpeech } from "../standins/speech.mjs";
import { askRefill as askRefillSoon, pageStorage, signOutBy } from "./app-support";
import { SimHost, startSimWithExact } from "./sim-host";
import {
  DIST,
  fakeMicrophoneArgs,
  launchBrowser,
  screenshotPath,
  serveStatic,
  waitFor as waitForSoon,
  type StaticServer,
} from "./support";
import { spokenWav } from "./voice";

const SPEECH_KEY = "speech-key-e2e-41d0";
const MODEL_KEY = "model-key-e2e-9b27";
const PATIENT = "Ana Ruiz";
const OTHER_PATIENT = "John Smith";
const EMAIL = `new-dentist-${Date.now()}@clinic.co`;

type Jaw = "upper" | "lower";
type Surface = "buccal" | "palatal" | "lingual";

interface DictatedRow {
  jaw: Jaw;
  surface: Surface;
  /** Pocket depths per tooth, three sites in the order they are said along the row. */
  teeth: Record<number, [number, number, number]>;
  /** Sites that bled on probing, by tooth. */
  bleeding?: Record<number, string[]>;
  words: string;
}

// What the dentist says: pocket depths on both surfaces of both jaws, a bleeding site.
const DICTATION: DictatedRow[] = [
  {
    jaw: "upper",
    surface: "buccal",
    teeth: { 16: [3, 2, 4], 26: [5, 3, 2] },
    bleeding: { 16: ["distobuccal"] },
    words: "Upper buccal. Sixteen three two four, bleeding distal. Twenty-six five three two.",
  },
  {
    jaw: "upper",
    surface: "palatal",
    teeth: { 16: [2, 3, 3], 11: [1, 2, 1] },
    words: "Upper palatal. Sixteen two three three. Eleven one two one.",
  },
  {
    jaw: "lower",
    surface: "buccal",
    teeth: { 46: [4, 3, 2], 36: [2, 2, 3] },
    words: "Lower buccal. Forty-six four three two. Thirty-six two two three.",
  },
  {
    jaw: "lower",
    surface: "lingual",
    teeth: { 46: [3, 4, 5] },
    words: "Lower lingual. Forty-six three four five.",
  },
];
const SPOKEN = DICTATION.map((row) => row.words).join(" ");

// The chart a language model makes of those words.
const MODEL_CHART = {
  sections: DICTATION.map((row) => ({
    jaw: row.jaw,
    type: "poc",
    location: row.surface,
    measurements: Object.entries(row.teeth).map(([tooth, values]) => ({
      tooth: Number(tooth),
      values,
      bleeding: row.bleeding?.[Number(tooth)] ?? [],
      suppuration: [],
    })),
  })),
  mobility: [],
  missing_teeth: [],
  warnings: [],
};

// EXACT's chart, left to right: the patient's right side first in each jaw.
const TEETH_LEFT_TO_RIGHT: Record<Jaw, number[]> = {
  upper: [18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28],
  lower: [48, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38],
};
// On the patient's right (the chart's left half) a tooth's distal site is its leftmost one.
const leftmostSite = (tooth: number) =>
  Math.floor(tooth / 10) === 1 || Math.floor(tooth / 10) === 4 ? "disto" : "mesio";

interface Layout {
  upperTop: "buccal" | "palatal";
  lowerTop: "buccal" | "lingual";
}

interface Cell {
  value: number | null;
  bleeding?: boolean;
  suppuration?: boolean;
  dash?: boolean;
}
interface SavedChart {
  panes: Record<string, Cell[]>;
}
interface DialogNode {
  name: string;
  automation_id: string;
  control_type: string;
  bounds: { x: number; y: number; width: number; height: number };
  children: DialogNode[];
}

/**
 * The pocket rows of each jaw as EXACT's stand-in shows them: of the rows in a jaw's pane that
 * hold three cells per tooth (the mobility row holds one), the first two from the top are the
 * pocket depths, the top surface's row first.
 */
function pocketRows(tree: DialogNode, saved: SavedChart): Record<Jaw, { top: string; below: string }> {
  const rowsOf = (jaw: string) => {
    const pane = tree.children.find((child) => child.name === jaw);
    if (!pane) throw new Error(`EXACT's dialog has no "${jaw}" pane`);
    const rows = pane.children
      .filter((child) => child.automation_id && saved.panes[child.automation_id]?.length === 48)
      .sort((a, b) => a.bounds.y - b.bounds.y)
      .map((child) => child.automation_id);
    return { top: rows[0]!, below: rows[1]! };
  };
  return { upper: rowsOf("Upper jaw"), lower: rowsOf("Lower jaw") };
}

/** Every marked cell as [pane, cell index, reading, bled]. */
function markedCells(saved: SavedChart): [string, number, number | null, boolean][] {
  return Object.entries(saved.panes)
    .flatMap(([pane, cells]) =>
      cells.flatMap((cell, index) =>
        cell.value === null && !cell.bleeding && !cell.suppuration && !cell.dash
          ? []
          : [[pane, index, cell.value, Boolean(cell.bleeding)] as [string, number, number | null, boolean]],
      ),
    )
    .sort(compareCells);
}

function compareCells(a: [string, number, ...unknown[]], b: [string, number, ...unknown[]]) {
  return a[0] === b[0] ? a[1] - b[1] : a[0] < b[0] ? -1 : 1;
}

/** What EXACT should show for the dictation when the chart has this layout. */
function expectedCells(rows: Record<Jaw, { top: string; below: string }>, layout: Layout) {
  const cells: [string, number, number | null, boolean][] = [];
  for (const row of DICTATION) {
    const top = row.jaw === "upper" ? layout.upperTop : layout.lowerTop;
    const pane = row.surface === top ? rows[row.jaw].top : rows[row.jaw].below;
    for (const [toothText, values] of Object.entries(row.teeth)) {
      const tooth = Number(toothText);
      const first = TEETH_LEFT_TO_RIGHT[row.jaw].indexOf(tooth) * 3;
      const bled = row.bleeding?.[tooth] ?? [];
      const sites = [leftmostSite(tooth), "mid", leftmostSite(tooth) === "disto" ? "mesio" : "disto"];
      values.forEach((value, site) => {
        cells.push([pane, first + site, value, bled.includes(`${sites[site]}${row.surface}`)]);
      });
    }
  }
  return cells.sort(compareCells);
}

let browser: Browser;
let site: StaticServer;
let standIns: Awaited<ReturnType<typeof startStandIns>>;
let speech: Awaited<ReturnType<typeof startSpeech>>;
let model: Awaited<ReturnType<typeof startModel>>;
let sim: SimHost;
let context: BrowserContext;
const errors: string[] = [];

const waitFor = <T>(read: () => T | Promise<T>, accept: (value: T) => boolean, timeoutMs = 90_000) =>
  waitForSoon(read, accept, timeoutMs);
const shot = (page: Page, name: string) =>
  page.screenshot({ path: screenshotPath(`product-${name}`), animations: "disabled" });

beforeAll(async () => {
  const wav = spokenWav(`Good morning, Ana. ${SPOKEN}`);
  [browser, site, standIns, speech, model] = await Promise.all([
    launchBrowser(fakeMicrophoneArgs(wav)),
    serveStatic(DIST),
    startStandIns(),
    startSpeech({ key: SPEECH_KEY }),
    startModel({ key: MODEL_KEY }),
  ]);
  sim = await startSimWithExact({ speechKey: SPEECH_KEY, modelKey: MODEL_KEY, modelApiBase: model.apiBase }, PATIENT);
  context = await browser.newContext({ viewport: { width: 1080, height: 750 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.url });
  await sim.attach(context, site.url, { ...standIns.pageSettings, speechOrigin: speech.url });
  context.on("page", (page) => page.on("pageerror", (error) => errors.push(error.message)));
}, 120_000);
afterAll(async () => {
  await context?.close();
  await sim?.close();
  await browser?.close();
  await Promise.all([site?.close(), standIns?.close(), speech?.close(), model?.close()]);
});

async function signIn(page: Page) {
  await page.getByRole("button", { name: "Get Started" }).click();
  await page.getByRole("heading", { name: "Log in to Kelm" }).waitFor();
  await page.getByPlaceholder("Enter your email address").fill(EMAIL);
  await page.getByRole("button", { name: "Send login link" }).click();
  await page.getByText(`Login link sent to ${EMAIL}`).waitFor();
  const { relaySessionId } = standIns.cloud.outbox.at(-1)!;
  await standIns.relay.waitForSocket(relaySessionId);
  return async () => {
    // The dentist opens the link mailed to them; the relay tells the waiting desktop.
    expect(standIns.cloud.clickLoginLink(EMAIL)).toBe(1);
  };
}

/** The tokens of the signed-in page: the last bearer the cloud saw, the one the native side keeps. */
async function signedInTokens(): Promise<{ access: string; refresh: string }> {
  const me = standIns.cloud.requestsTo("GET", "/api/user/me").at(-1)!;
  const kept = sim.calls("plugin:credentials|write").at(-1)?.args.token;
  return { access: String(me.headers.authorization ?? "").replace(/^Bearer /, ""), refresh: String(kept ?? "") };
}

async function chooseLayout(page: Page, layout: Layout, userId: string) {
  for (const [jaw, value] of [
    ["upper", layout.upperTop],
    ["lower", layout.lowerTop],
  ] as const) {
    const choice = page.locator(`[data-jaw=${jaw}] [data-value=${value}]`);
    await waitFor(
      () => choice.isEnabled(),
      (enabled) => enabled,
    );
    await choice.click();
    await waitFor(
      () => choice.getAttribute("aria-pressed"),
      (pressed) => pressed === "true",
    );
  }
  await waitFor(
    () => standIns.cloud.settings.get(userId),
    (saved) => saved?.perioUpperTopLocation === layout.upperTop && saved?.perioLowerTopLocation === layout.lowerTop,
  );
}

async function changeLayoutInSettings(page: Page, layout: Layout, userId: string) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: /^Charting/ }).click();
  await dialog.getByText("How are the two rows arranged in EXACT for the upper teeth?").waitFor();
  await chooseLayout(page, layout, userId);
  await shot(page, `settings-charting-${layout.upperTop}-${layout.lowerTop}`);
  await dialog.getByRole("button", { name: "Close settings" }).click();
  await dialog.waitFor({ state: "detached" });
}

async function exactChart(): Promise<{ saved: SavedChart | null; tree: DialogNode | null }> {
  const [saved, tree] = await Promise.all([
    sim.sim<SavedChart | null>("exact.saved_chart"),
    sim.sim<DialogNode | null>("exact.perio_dialog_tree"),
  ]);
  return { saved, tree };
}

const completions = () =>
  sim.events
    .filter((entry) => entry.event === "workflow:complete")
    .map((entry) => entry.payload as { execution_id: string; success: boolean; error: string | null });

// Until the fills kelm-sim was asked for, and those it ended, reach a count.
const fillsStarted = (count: number) =>
  waitFor(
    () => sim.calls("start_workflow").length,
    (started) => started === count,
  );
const fillsEnded = (count: number) =>
  waitFor(
    () => completions().length,
    (ended) => ended === count,
  );

const appointmentOf = (userId: string) =>
  [...standIns.cloud.appointments.values()].find((entry: { ownerId: string }) => entry.ownerId === userId)?.record as {
    id: string;
    workflowRuns?: { workflowId: string; completedAt?: string }[];
  };

/** A time as the dentist reads it on a 12-hour clock, "2:05 PM". */
const clockTime = (at: Date) =>
  `${((at.getHours() + 11) % 12) + 1}:${String(at.getMinutes()).padStart(2, "0")} ${at.getHours() < 12 ? "AM" : "PM"}`;

const perioStatus = (page: Page) => page.locator("[data-part=perio-run-status]");

const askRefill = (page: Page) => askRefillSoon(page, 90_000);

/** With this patient's file open in EXACT, a refill's confirmation names it beside the appointment's. */
async function askRefillWithOpen(page: Page, exactPatient: string) {
  await sim.sim("exact.open_patient", { name: exactPatient, missing_teeth: [] });
  const dialog = await askRefill(page);
  expect(await dialog.locator("[data-part=exact-patient]").textContent()).toBe(exactPatient);
  // The appointment by the time it was started in this run, and its patient.
  expect(await dialog.locator("[data-part=appointment-patient]").textContent()).toMatch(
    new RegExp(`^\\d{1,2}(st|nd|rd|th) \\w{3}, \\d{4} • \\d{1,2}:\\d{2} (AM|PM) — ${PATIENT}$`),
  );
  return dialog;
}

// Each step goes on from where the one before left the dentist.
describe.sequential("a new dentist, end to end", { timeout: 300_000 }, () => {
  let page: Page;
  let user: { id: string };
  let rows: Record<Jaw, { top: string; below: string }>;
  const palatalLingual: Layout = { upperTop: "palatal", lowerTop: "lingual" };
  const buccalBuccal: Layout = { upperTop: "buccal", lowerTop: "buccal" };
  let failed = false;
  beforeEach((step) => {
    // A step that failed leaves the dentist somewhere else: the later ones are skipped.
    if (failed) step.skip();
    step.onTestFailed(() => {
      failed = true;
    });
  });

  it("signs up by the mailed link and picks palatal and lingual on top in the onboarding", async () => {
    page = await sim.openMain(`${site.url}/index.html`);
    await page.getByRole("heading", { name: "Welcome to Kelm" }).waitFor();
    await shot(page, "01-welcome");
    const openMailedLink = await signIn(page);
    await shot(page, "02-sign-in-sent");
    await openMailedLink();
    await page.getByRole("heading", { name: "Complete your profile" }).waitFor();
    user = [...standIns.cloud.users.values()].find((entry: { email: string }) => entry.email === EMAIL) as {
      id: string;
    };
    expect(await page.getByLabel("Email").inputValue()).toBe(EMAIL);
    await page.getByPlaceholder("Enter your first name").fill("Ana");
    await page.getByPlaceholder("Enter your last name").fill("Ruiz");
    await page.locator("#profile-role").click();
    await page.getByRole("option", { name: "Dentist" }).click();
    await page.locator("#profile-pms").click();
    await page.getByRole("option", { name: "ExACT" }).click();
    await page.getByPlaceholder("Enter your EXACT username").fill("aruiz");
    await shot(page, "03-profile");
    await page.getByRole("button", { name: "Next" }).click();

    await page.getByRole("heading", { name: "Configure your perio layout" }).waitFor();
    await chooseLayout(page, palatalLingual, user.id);
    await shot(page, "04-charting");
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("heading", { name: "Use your microphone anywhere" }).waitFor();
    await shot(page, "05-microphone");
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("heading", { name: "You're all set" }).waitFor();
    await shot(page, "06-complete");
    await page.getByRole("button", { name: "Start using Kelm" }).click();
    await page.getByRole("heading", { name: "Ready for your next patient?" }).waitFor();
    await shot(page, "07-home");
  });

  it("keeps no token in the page's storage, and a reload stays signed in", async () => {
    const tokens = await signedInTokens();
    expect(tokens.access).toMatch(/\S/);
    expect(tokens.refresh).toMatch(/\S/);
    expect(await pageStorage(page)).not.toContain(tokens.access);
    expect(await pageStorage(page)).not.toContain(tokens.refresh);
    // The refresh token is the native side's; the overlay's page may not read it.
    expect(await sim.invoke("plugin:credentials|read")).toBe(tokens.refresh);
    await expect(sim.invoke("plugin:credentials|read", {}, "progress-overlay")).rejects.toThrow("not allowed");
    await page.reload();
    await page.getByRole("heading", { name: "Ready for your next patient?" }).waitFor();
    const renewed = await signedInTokens();
    expect(await pageStorage(page)).not.toContain(renewed.access);
    expect(await pageStorage(page)).not.toContain(tokens.refresh);
  });

  it("records an appointment whose perio dictation EXACT shows with palatal and lingual on top", async () => {
    standIns.cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" });
    await page.getByRole("button", { name: "Start Appointment", exact: true }).click();
    const chooser = page.getByRole("dialog");
    await chooser.getByRole("heading", { name: "Choose Template" }).waitFor();
    await chooser.getByText("Check-up (default)").waitFor({ timeout: 60_000 });
    await shot(page, "08-template-choice");
    await chooser.getByRole("button", { name: "Continue" }).click();
    await speech.current(60_000);
    await speech.send("Good morning, Ana.");
    await page.getByText("Good morning, Ana.").waitFor();
    await shot(page, "09-session");

    model.reply(JSON.stringify(MODEL_CHART));
    speech.setPrerecorded({ transcript: SPOKEN, duration: 14 });
    await page.getByRole("button", { name: "Start Perio Mode" }).click();
    await page.getByRole("button", { name: "End Perio Charting" }).waitFor();
    await speech.send(SPOKEN);
    await waitFor(
      () => page.locator("[data-slot=session-caption]").innerText(),
      (text) => text.includes("Forty-six three four five"),
    );
    await shot(page, "10-perio-dictating");
    // The recorder hands over its audio in slices; give it a few of the dictation.
    await page.waitForTimeout(1200);
    await page.getByRole("button", { name: "End Perio Charting" }).click();
    await page.getByRole("button", { name: "Restart Perio Mode" }).waitFor({ timeout: 120_000 });
    await shot(page, "11-perio-filled");

    const [dictated] = sim.calls("start_workflow");
    expect(dictated!.args).toMatchObject({
      workflowId: "system-perio-charting",
      perioLayout: palatalLingual,
      variables: { exact_patient: PATIENT },
    });
    expect(JSON.parse(String((dictated!.args.variables as Record<string, string>).perio_data))).toEqual(MODEL_CHART);
    const first = await exactChart();
    expect(first.saved).not.toBeNull();
    rows = pocketRows(first.tree!, first.saved!);
    expect(markedCells(first.saved!)).toEqual(expectedCells(rows, palatalLingual));
  });

  it("ends the appointment into its detail: the note generating then ready, copied, edited, and each tab", async () => {
    standIns.cloud.scriptNoteGeneration({ reads: 2, outcome: "ready", markdown: "## Plan\n\n- **Floss** daily" });
    await page.getByRole("button", { name: "End Appointment" }).click();
    const ending = page.getByRole("dialog");
    await ending.getByText("Are you sure you want to end this appointment?").waitFor();
    await shot(page, "12-end-dialog");
    await ending.getByRole("button", { name: "End appointment" }).click();
    await page.getByText("Generating summary...").waitFor();
    await shot(page, "13-detail-generating");
    await page.getByRole("heading", { name: "Plan" }).waitFor({ timeout: 60_000 });
    await shot(page, "14-detail-summary");
    await page.getByRole("button", { name: "Copy summary" }).click();
    await page.getByText("Summary copied to clipboard").waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("Plan\n\nFloss daily");
    await page.getByRole("button", { name: "Edit" }).click();
    const editor = page.getByRole("textbox", { name: "Note editor" });
    await waitFor(
      () => editor.inputValue(),
      (text) => text === "## Plan\n\n- **Floss** daily",
    );
    await editor.fill("## Plan\n\n- **Floss** daily\n- Recall in six months");
    await shot(page, "15-detail-editing");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Recall in six months").waitFor();
    await editor.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Rename appointment" }).click();
    const rename = page.getByRole("dialog");
    await rename.getByPlaceholder("Appointment title").fill(PATIENT);
    await rename.getByRole("button", { name: "Save" }).click();
    await page.getByText("Title updated").waitFor();
    await waitFor(
      () => page.locator("[data-screen=appointment-detail] [data-part=title]").textContent(),
      (title) => title === PATIENT,
    );

    await page.getByRole("tab", { name: "Transcript" }).click();
    await waitFor(
      () => page.locator("[data-part=transcript]").textContent(),
      (text) => Boolean(text?.includes("Good morning, Ana.")),
    );
    await shot(page, "16-detail-transcript");

    await page.getByRole("tab", { name: "Audio" }).click();
    const player = page.locator("[data-slot=audio-player]");
    await waitFor(
      () => player.getAttribute("data-state"),
      (state) => state === "ready",
    );
    expect(await player.locator("[data-part=duration]").textContent()).toMatch(/^\d\d:\d\d$/);
    await page.getByRole("button", { name: "Play" }).click();
    await page.getByRole("button", { name: "Pause" }).waitFor();
    await waitFor(
      () => player.locator("[data-part=position]").textContent(),
      (position) => position !== "00:00",
    );
    await shot(page, "17-detail-audio-playing");
    await page.getByRole("button", { name: "Pause" }).click();

    await page.getByRole("tab", { name: "Perio" }).click();
    await perioStatus(page).getByText("Filled", { exact: true }).waitFor();
    const filledAt = await perioStatus(page).innerText();
    expect(filledAt).toMatch(/Measurements were filled in Exact at \d{1,2}:\d\d [AP]M\./);
    const run = appointmentOf(user.id).workflowRuns!.find((entry) => entry.workflowId === "system-perio-charting")!;
    expect(filledAt).toContain(` at ${clockTime(new Date(run.completedAt!))}.`);
    await page.getByRole("heading", { name: "Perio Transcript" }).waitFor();
    expect(await page.locator("[data-part=perio-tab] pre").textContent()).toBe(SPOKEN);
    await shot(page, "18-detail-perio");
  });

  it("refills after a confirmation naming both patients, in the buccal layout chosen in the settings", async () => {
    await changeLayoutInSettings(page, buccalBuccal, user.id);
    await page.getByRole("tab", { name: "Perio" }).click();

    // Another patient's file is open in EXACT: the dentist sees it and does not go on.
    const other = await askRefillWithOpen(page, OTHER_PATIENT);
    await shot(page, "19-refill-confirm-other-patient");
    await other.getByRole("button", { name: "Cancel" }).click();
    await other.waitFor({ state: "detached" });
    expect(sim.calls("start_workflow")).toHaveLength(1);

    const confirm = await askRefillWithOpen(page, PATIENT);
    await shot(page, "20-refill-confirm");
    await confirm.getByRole("button", { name: "Fill chart" }).click();
    await fillsStarted(2);
    expect(sim.calls("start_workflow")[1]!.args).toMatchObject({ perioLayout: buccalBuccal });
    await fillsEnded(2);
    expect(completions()[1]).toMatchObject({ success: true });
    const refilled = await exactChart();
    expect(markedCells(refilled.saved!)).toEqual(expectedCells(rows, buccalBuccal));
    await perioStatus(page).getByText("Filled", { exact: true }).waitFor();
  });

  it("stops a refill cancelled from the progress window, and EXACT keeps the chart it had", async () => {
    // Back to palatal and lingual, so that a fill going on would change what EXACT holds.
    await changeLayoutInSettings(page, palatalLingual, user.id);
    await page.getByRole("tab", { name: "Perio" }).click();
    const heldConfirm = await askRefill(page);
    await sim.sim("input.hold", { after: 2 });
    await heldConfirm.getByRole("button", { name: "Fill chart" }).click();
    await fillsStarted(3);
    await sim.sim("input.wait_held");
    const overlay = await waitFor(
      () => sim.pageOf("progress-overlay"),
      (found) => found !== null,
    );
    await overlay!.locator("[data-screen=overlay]").waitFor();
    await shot(overlay!, "21-overlay");
    await overlay!.getByRole("button", { name: "Cancel workflow" }).click();
    await waitFor(
      () => overlay!.isClosed(),
      (closed) => closed,
    );
    expect(sim.calls("cancel_workflow").map((call) => call.window)).toEqual(["progress-overlay"]);
    await sim.sim("input.release");
    await sim.sim("wait_idle");
    await fillsEnded(3);
    const cancelled = completions()[2]!;
    expect(cancelled.success).toBe(false);
    expect(sim.calls("cancel_workflow").map((call) => call.args.executionId)).toEqual([cancelled.execution_id]);
    // The dentist cancelled it: it reads as cancelled, not as a failure.
    await perioStatus(page).getByText("Cancelled", { exact: true }).waitFor();
    expect(await perioStatus(page).innerText()).toContain("The fill was cancelled before it finished.");
    await shot(page, "22-refill-cancelled");
    expect(markedCells((await exactChart()).saved!)).toEqual(expectedCells(rows, buccalBuccal));
  });

  it("signs out to the welcome, and signing in again goes straight home", async () => {
    const tokens = await signedInTokens();
    await signOutBy(page, () => page.getByRole("button", { name: "Log out" }).click());
    await page.getByRole("heading", { name: "Welcome to Kelm" }).waitFor();
    await shot(page, "23-signed-out");
    // Nothing of the sign-in is left, in the page or on the native side.
    await waitFor(
      () => sim.invoke("plugin:credentials|read"),
      (kept) => kept === null,
    );
    const left = await pageStorage(page);
    expect(left).not.toContain(tokens.access);
    expect(left).not.toContain(tokens.refresh);
    const openAgain = await signIn(page);
    await openAgain();
    await page.getByRole("heading", { name: "Ready for your next patient?" }).waitFor();
    expect(await page.locator("[data-screen=onboarding-step]").count()).toBe(0);
    await shot(page, "24-home-again");
    expect(errors).toEqual([]);
  });
});
