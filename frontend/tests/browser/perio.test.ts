// Perio mode on the real controller: the dictation parsed by the host, the chart stored in
// the cloud stand-in, the run started with the user's layout, and its end on the record.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { HARNESS, TestHost, screenshotPath, waitFor } from "./support";
import { useAppRig } from "./app-support";

const rig = useAppRig(HARNESS);
let context: BrowserContext;

afterEach(async () => {
  await context?.close();
  rig.standIns.cloud.faults.clear();
});

const DICTATION = "Upper right. Tooth 16: three two three. Bleeding on buccal.";
// What the model would make of the dictation; the page keeps it as it is.
const CHART = {
  sections: [
    {
      jaw: "upper",
      type: "pocket_depth",
      location: "buccal",
      measurements: [{ tooth: 16, values: [3, 2, 3], bleeding: "buccal", suppuration: "" }],
    },
  ],
  mobility: [],
  missing_teeth: [],
  warnings: [],
};

function ending(id: string, success: boolean, result: string | null, error: string | null = null) {
  return {
    execution_id: id,
    workflow_id: "system-perio-charting",
    workflow_name: "Perio Charting",
    success,
    result,
    error,
    elapsed_ms: 9000,
    llm_input_tokens: 0,
    llm_output_tokens: 0,
    llm_calls: 0,
    deepgram_audio_ms: 0,
    llm_cost_micro_usd: 0,
    deepgram_cost_micro_usd: 0,
  };
}

async function openSession(runId: string) {
  const { cloud } = rig.standIns;
  const user = cloud.addUser({ email: `perio-${runId}@clinic.co`, firstName: "Ana", lastName: "Ruiz" });
  cloud.addTemplate(user.id, { name: "SOAP", body: "## S", isDefault: true });
  const tokens = cloud.issueTokens(user.id);
  const host = new TestHost({
    check_exact_status: () => ({ patient_display_name: "Ann Lee" }),
    parse_perio_transcript: (args) => {
      if (args.transcript !== DICTATION) throw new Error(`unexpected transcript ${String(args.transcript)}`);
      return CHART;
    },
  });
  host.handle("start_workflow", async () => {
    await host.emit("workflow:started", { execution_id: runId, workflow_name: "Perio Charting", total_nodes: 9 });
    await host.emit("workflow:thinking", { execution_id: runId, text: "Starting workflow: Perio Charting" });
    return runId;
  });
  context = await rig.browser.newContext({ viewport: { width: 900, height: 600 } });
  await host.attach(context, rig.standIns.pageSettings);
  await context.addInitScript((stored) => {
    localStorage.setItem("kelm_access_token", stored.accessToken);
    localStorage.setItem("kelm_refresh_token", stored.refreshToken);
    // The layout the user chose in the settings, as the settings screen leaves it.
    localStorage.setItem(
      "kelm_user_settings",
      JSON.stringify({ perioUpperTopLocation: "palatal", perioLowerTopLocation: "lingual", schemaVersion: 1 }),
    );
  }, tokens);
  const page = await context.newPage();
  await page.goto(`${rig.site.url}/index.html#perio`);
  await waitFor(
    () => host.listening().length,
    (n) => n >= 7,
  );
  await page.getByRole("button", { name: "Start session" }).click();
  const appointmentId = await waitFor(
    () => page.locator("output").getAttribute("data-appointment"),
    (id) => Boolean(id),
  );
  return { page, host, user, appointmentId: appointmentId! };
}

async function dictate(page: Page) {
  await page.getByRole("textbox", { name: "Dictation" }).fill(DICTATION);
  await page.getByRole("button", { name: "End perio dictation" }).click();
}

const perio = (page: Page) =>
  page.evaluate(() => {
    const out = document.querySelector("output")!;
    return [out.getAttribute("data-perio-status"), out.getAttribute("data-perio-phase")];
  });

describe("perio mode", () => {
  it.each([
    [
      "the saved chart",
      "Perio chart saved successfully. Entered 3 readings on 1 tooth.",
      ["ready", "done"],
      "succeeded",
      null,
      "saved",
      false,
    ],
    [
      "no patient file open",
      "Please open a patient file first, then try perio charting again.",
      ["failed", "failed"],
      "failed",
      "Please open a patient file first, then try perio charting again.",
      "failed",
      false,
    ],
    [
      "the saved chart, ending before its record was created",
      "Perio chart saved successfully.",
      ["ready", "done"],
      "succeeded",
      null,
      "saved",
      true,
    ],
  ])("dictation to %s", async (_name, result, fields, recordStatus, shownError, outcome, slowRecord) => {
    const runId = `perio-${Math.random().toString(16).slice(2)}`;
    const { page, host, appointmentId } = await openSession(runId);
    const { cloud } = rig.standIns;
    if (slowRecord) {
      cloud.faults.add({ method: "POST", path: `/api/appointments/${appointmentId}/workflow-runs`, delayMs: 800 });
    }
    await dictate(page);
    await waitFor(
      () => host.calls("start_workflow").length,
      (n) => n === 1,
    );
    expect(host.calls("start_workflow")[0]).toEqual({
      workflowId: "system-perio-charting",
      variables: { raw_transcription: DICTATION, perio_data: JSON.stringify(CHART), exact_patient: "Ann Lee" },
      appointmentId,
      perioLayout: { upperTop: "palatal", lowerTop: "lingual" },
    });
    const stored = JSON.parse(
      String(rig.standIns.store.objects.get(`appointments/${appointmentId}/extractions/perio.json`)?.body ?? "null"),
    );
    expect(stored).toMatchObject({
      type: "perio",
      schemaVersion: "1",
      model: "gemini-2.5-pro",
      data: CHART,
      exactPatient: "Ann Lee",
    });
    expect(await perio(page)).toEqual(["parsing", "filling"]);

    await host.emit("workflow:thinking", { execution_id: runId, text: "Workflow completed successfully" });
    await host.emit("workflow:complete", ending(runId, true, result));
    await waitFor(
      () => perio(page),
      (now) => now[0] === fields[0] && now[1] === fields[1],
    );
    if (shownError) await page.getByRole("alert").getByText(shownError, { exact: true }).waitFor();
    await page.screenshot({ path: screenshotPath(`perio-${fields[0]}${slowRecord ? "-slow-record" : ""}`) });

    const run = () => cloud.appointments.get(appointmentId)?.record.workflowRuns?.[0];
    await waitFor(run, (r) => r?.status === recordStatus, 5000);
    expect(run()).toMatchObject(shownError ? { status: "failed", error: shownError } : { status: "succeeded" });
    const batches = () =>
      (cloud.usage.batches as { workflowId: string; workflowOutcome?: string; workflowElapsedMs: number }[]).filter(
        (b) => b.workflowId === "system-perio-charting" && b.workflowElapsedMs === 9000,
      );
    const sent = await waitFor(batches, (list) => list.length >= 1);
    expect(sent.at(-1)?.workflowOutcome).toBe(outcome);
  });

  it("the end of an older perio run leaves the current one alone", async () => {
    const runId = "perio-current";
    const { page, host } = await openSession(runId);
    await dictate(page);
    await waitFor(
      () => perio(page),
      (now) => now[1] === "filling",
    );
    await host.emit("workflow:complete", ending("perio-older", false, null, "Row pane not found"));
    await page.waitForTimeout(200);
    expect(await perio(page)).toEqual(["parsing", "filling"]);
    expect(await page.getByRole("alert").count()).toBe(0);
  });
});
