// The chat screen on the real controller, against a scripted host that sends a run's
// events in the native order and shapes, and the cloud stand-ins for the conversation.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { HARNESS, TestHost, screenshotPath, waitFor } from "./support";
import { useAppRig } from "./app-support";

const rig = useAppRig(HARNESS);
let context: BrowserContext;

afterEach(async () => {
  await context?.close();
});

function summary(name: string, steps: number) {
  return {
    id: name.toLowerCase().replace(/ /g, "-"),
    name,
    description: "",
    trigger_patterns: [],
    step_count: steps,
    variable_count: 1,
    success_count: 0,
    failure_count: 0,
    requires_note_template: false,
  };
}

function match(name: string, steps: number, extracted: Record<string, string>, missing: unknown[] = []) {
  const workflow = summary(name, steps);
  return {
    matched: true,
    workflow,
    workflow_id: workflow.id,
    extracted_variables: extracted,
    missing_variables: missing,
    confidence: 0.9,
    error: null,
  };
}

function completion(id: string, workflowId: string, name: string, result: string) {
  return {
    execution_id: id,
    workflow_id: workflowId,
    workflow_name: name,
    success: true,
    result,
    error: null,
    elapsed_ms: 1800,
    llm_input_tokens: 120,
    llm_output_tokens: 40,
    llm_calls: 1,
    deepgram_audio_ms: 0,
    llm_cost_micro_usd: 310,
    deepgram_cost_micro_usd: 0,
  };
}

/** The native side's start: the run announces itself before the id comes back. */
function scriptedStart(host: TestHost, id: string, name: string) {
  return async () => {
    await host.emit("workflow:started", { execution_id: id, workflow_name: name, total_nodes: 4 });
    await host.emit("workflow:thinking", { execution_id: id, text: `Starting workflow: ${name}` });
    return id;
  };
}

async function openChat(host: TestHost) {
  const { cloud } = rig.standIns;
  const user = cloud.addUser({
    email: `chat-${Date.now()}-${Math.random()}@clinic.co`,
    firstName: "Ana",
    lastName: "Ruiz",
  });
  const tokens = cloud.issueTokens(user.id);
  context = await rig.browser.newContext({ viewport: { width: 1080, height: 750 } });
  await host.attach(context, rig.standIns.pageSettings);
  await context.addInitScript((stored) => {
    localStorage.setItem("kelm_access_token", stored.accessToken);
    localStorage.setItem("kelm_refresh_token", stored.refreshToken);
  }, tokens);
  const page = await context.newPage();
  await page.goto(`${rig.site.url}/index.html#chat`);
  await waitFor(
    () => host.listening().filter((e) => e.startsWith("workflow:")).length,
    (n) => n >= 5,
  );
  return { page, user };
}

declare global {
  interface Window {
    __makeWav?: (seconds: number) => Blob;
  }
}

/** Recordings made inside the page: a WAV with its length in the header. */
async function addRecorders(page: Page) {
  await page.evaluate(() => {
    window.__makeWav = (seconds: number) => {
      const rate = 8000;
      const samples = new Int16Array(rate * seconds).map((_, i) =>
        Math.round(Math.sin((i / rate) * 2 * Math.PI * 440) * 3000),
      );
      const header = new DataView(new ArrayBuffer(44));
      const text = (at: number, s: string) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
      text(0, "RIFF");
      header.setUint32(4, 36 + samples.byteLength, true);
      text(8, "WAVEfmt ");
      header.setUint32(16, 16, true);
      header.setUint16(20, 1, true);
      header.setUint16(22, 1, true);
      header.setUint32(24, rate, true);
      header.setUint32(28, rate * 2, true);
      header.setUint16(32, 2, true);
      header.setUint16(34, 16, true);
      text(36, "data");
      header.setUint32(40, samples.byteLength, true);
      return new Blob([header.buffer, samples.buffer], { type: "audio/wav" });
    };
  });
}

async function say(page: Page, text: string) {
  const box = page.getByRole("textbox");
  await waitFor(() => box.isEnabled(), Boolean);
  await box.fill(text);
  await box.press("Enter");
}

const seen = (page: Page, text: string) => page.getByText(text, { exact: true }).waitFor({ timeout: 10_000 });
const status = (page: Page) => page.locator("main").getAttribute("data-status");
const conversationText = (page: Page) => page.locator("[data-screen=chat]").innerText();

describe("requests in words", () => {
  it("a missing variable, then a prompt answered by an option", async () => {
    const host = new TestHost({
      match_system_command: () =>
        match("Add Patient", 0, {}, [{ name: "patient_name", description: "Patient name", required: true }]),
      check_exact_status: () => ({ patient_display_name: null }),
    });
    host.handle("start_workflow", scriptedStart(host, "run-add-1", "Add Patient"));
    host.handle("respond_to_prompt", async (args) => {
      const id = String(args.executionId);
      await host.emit("workflow:node_complete", {
        execution_id: id,
        node_id: "ask",
        description: "Ask",
        completed_nodes: 2,
        total_nodes: 4,
      });
      await host.emit("workflow:thinking", { execution_id: id, text: "Opening Ann Lee" });
      await host.emit("workflow:thinking", { execution_id: id, text: "Workflow completed successfully" });
      await host.emit("workflow:complete", completion(id, "add-patient", "Add Patient", "Opened Ann Lee's file."));
      return null;
    });
    const { page } = await openChat(host);

    await say(page, "add a new patient");
    await seen(page, "I can help you add a patient. What's the patient name?");
    expect(await page.getByRole("textbox").getAttribute("placeholder")).toBe("Type your answer...");

    await say(page, "Ann Lee");
    await seen(page, 'Got it! Adding patient "Ann Lee" now...');
    await waitFor(
      () => host.calls("start_workflow").length,
      (n) => n === 1,
    );
    expect(host.calls("start_workflow")[0]).toEqual({
      workflowId: "add-patient",
      variables: { patient_name: "Ann Lee" },
      appointmentId: null,
      perioLayout: null,
    });
    await waitFor(
      () => status(page),
      (s) => s === "executing",
    );

    // A run of someone else's says nothing here.
    await host.emit("workflow:thinking", { execution_id: "another-run", text: "stray line" });
    await host.emit("workflow:node_start", {
      execution_id: "run-add-1",
      node_id: "ask",
      description: "Ask",
      completed_nodes: 1,
      total_nodes: 4,
    });
    await host.emit("workflow:thinking", { execution_id: "run-add-1", text: "Looking for an existing file" });
    await host.emit("workflow:prompt", {
      execution_id: "run-add-1",
      message: "A patient named Ann Lee exists. What now?",
      options: ["Create new", "Open existing"],
    });
    await seen(page, "A patient named Ann Lee exists. What now?");
    expect(await page.getByRole("textbox").getAttribute("placeholder")).toBe("Type your response...");
    await page.getByRole("button", { name: /Thought for/ }).click();
    await seen(page, "Starting: Add Patient");
    await seen(page, "Starting workflow: Add Patient");
    await seen(page, "Looking for an existing file");
    await page.screenshot({ path: screenshotPath("chat-thinking-and-options"), fullPage: true });

    await page.getByRole("button", { name: "Open existing" }).click();
    await seen(page, "Opened Ann Lee's file.");
    expect(host.calls("respond_to_prompt")).toEqual([{ executionId: "run-add-1", response: "Open existing" }]);
    await page.getByRole("button", { name: "New Chat" }).last().waitFor();
    expect(await page.getByRole("button", { name: "Open existing" }).count()).toBe(0);
    expect(await conversationText(page)).not.toContain("stray line");
    await page.screenshot({ path: screenshotPath("chat-run-complete"), fullPage: true });
    const batches = () =>
      (rig.standIns.cloud.usage.batches as { workflowId: string }[]).filter((b) => b.workflowId === "add-patient");
    expect(await waitFor(batches, (list) => list.length === 1)).toEqual([
      {
        workflowId: "add-patient",
        workflowSuccess: true,
        workflowElapsedMs: 1800,
        llmInputTokens: 120,
        llmOutputTokens: 40,
        llmCalls: 1,
        llmCostMicroUsd: 310,
        deepgramAudioMs: 0,
        deepgramCostMicroUsd: 0,
      },
    ]);
  });

  it("a double-click on a prompt's option answers once, and the chat shows the answer once", async () => {
    const host = new TestHost({
      match_system_command: () => match("Add Patient", 0, { patient_name: "Ann Lee" }),
      check_exact_status: () => ({ patient_display_name: null }),
    });
    host.handle("start_workflow", scriptedStart(host, "run-add-2", "Add Patient"));
    // The answer is held until the test lets it through, as a busy native side would.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    host.handle("respond_to_prompt", async () => {
      await held;
      return null;
    });
    const { page } = await openChat(host);

    await say(page, "add patient Ann Lee");
    await waitFor(
      () => status(page),
      (s) => s === "executing",
    );
    await host.emit("workflow:prompt", {
      execution_id: "run-add-2",
      message: "A patient named Ann Lee exists. What now?",
      options: ["Create new", "Open existing"],
    });
    await seen(page, "A patient named Ann Lee exists. What now?");
    await page.getByRole("button", { name: "Open existing" }).dblclick();
    await waitFor(
      () => host.calls("respond_to_prompt").length,
      (n) => n >= 1,
    );
    const pressable = await page.locator("[data-prompt-options] button:enabled").count();
    release();
    await waitFor(
      () => status(page),
      (s) => s === "executing",
    );
    expect(host.calls("respond_to_prompt")).toEqual([{ executionId: "run-add-2", response: "Open existing" }]);
    expect(await page.locator("[data-screen=chat]").getByText("Open existing", { exact: true }).count()).toBe(1);
    // While the answer is on its way no option of the answered prompt can be pressed.
    expect(pressable).toBe(0);
  });

  it.each([
    [
      "a workflow with steps runs through the step executor",
      2,
      'Done! Successfully completed "Search Patient" in 120ms.',
      1,
    ],
    ["a workflow without steps reports the failure", 0, "Sorry, execution failed: Exact PMS is not running", 0],
  ])("when the start fails, %s", async (_name, steps, text, stepRuns) => {
    const host = new TestHost({
      match_system_command: () => match("Search Patient", steps, { patient_name: "Smith" }),
      start_workflow: () => {
        throw new Error("Exact PMS is not running");
      },
      execute_system_workflow: () => ({
        success: true,
        workflow_id: "search-patient",
        workflow_name: "Search Patient",
        steps_executed: 2,
        total_steps: 2,
        duration_ms: 120,
        error_message: null,
        step_results: [],
      }),
    });
    const { page } = await openChat(host);
    await say(page, "search patient Smith");
    await seen(page, 'Understood. I\'ll search for "Smith".');
    await seen(page, text);
    expect(host.calls("execute_system_workflow")).toEqual(
      stepRuns ? [{ workflowId: "search-patient", variables: { patient_name: "Smith" } }] : [],
    );
  });

  it('"New Chat" during a run stays untouched by its end, and the left conversation is saved', async () => {
    const host = new TestHost({
      match_system_command: () => match("Search Patient", 0, { patient_name: "Smith" }),
    });
    host.handle("start_workflow", scriptedStart(host, "run-old", "Search Patient"));
    const { page } = await openChat(host);
    await say(page, "search patient Smith");
    await waitFor(
      () => status(page),
      (s) => s === "executing",
    );
    await host.emit("workflow:thinking", { execution_id: "run-old", text: "Reading the patient list" });
    await seen(page, "Reading the patient list");

    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "New Chat" }).click();
    await waitFor(
      () => status(page),
      (s) => s === "idle",
    );
    await host.emit("workflow:thinking", { execution_id: "run-old", text: "Workflow completed successfully" });
    await host.emit("workflow:complete", completion("run-old", "search-patient", "Search Patient", "Found Smith."));
    await page.waitForTimeout(200);
    expect(await status(page)).toBe("idle");
    expect(await conversationText(page)).not.toMatch(/Found Smith|Workflow completed/);

    type Stored = { content: string; metadata?: { thinkingLines?: string[] } };
    const savedLines = () =>
      [...(rig.standIns.cloud.conversations.values() as Iterable<{ messages: Map<string, Stored> }>)]
        .map((c) => [...c.messages.values()])
        .filter((messages) => messages.some((m) => m.content === "search patient Smith"))
        .flatMap((messages) => messages.flatMap((m) => m.metadata?.thinkingLines ?? []));
    expect(await waitFor(savedLines, (lines) => lines.includes("Reading the patient list"))).not.toContain(
      "Workflow completed successfully",
    );
  });
});

/** A host that finds no workflow for any request. */
function hostWithoutAMatch() {
  return new TestHost({
    match_system_command: () => ({
      matched: false,
      workflow: null,
      workflow_id: null,
      extracted_variables: {},
      missing_variables: [],
      confidence: 0,
      error: null,
    }),
  });
}

/** A spoken request with its one-second WAV recording, as the composer hands it on. */
async function sayWithAOneSecondClip(page: Page, text: string) {
  await page.evaluate(async (words) => {
    await window.__kelmChat!.submit({
      text: words,
      messageId: crypto.randomUUID(),
      inputKind: "voice",
      audioBlob: window.__makeWav!(1),
      audioExtension: "wav",
      audioMimeType: "audio/wav",
      transcription: words,
    });
  }, text);
}

describe("voice requests", () => {
  it("a spoken request keeps its recording as a playable clip", async () => {
    const host = hostWithoutAMatch();
    const { page } = await openChat(host);
    await addRecorders(page);
    await sayWithAOneSecondClip(page, "open the schedule for tomorrow");
    await seen(page, "open the schedule for tomorrow");
    const play = page.getByRole("button", { name: "Play" });
    await waitFor(() => play.isEnabled(), Boolean);
    await waitFor(
      () => page.locator("[data-clip-time]").innerText(),
      (t) => t === "0:01",
    );
    expect(await page.getByRole("slider", { name: "Audio position" }).count()).toBe(1);
    await seen(
      page,
      'I couldn\'t find a matching workflow for your request. Try saying something like "add patient John Smith" or "search patient Smith".',
    );
    await page.screenshot({ path: screenshotPath("chat-voice-clip"), fullPage: true });
    const stored = [...rig.standIns.store.objects.keys()] as string[];
    expect(stored.some((key) => key.startsWith("chat/") && key.endsWith(".wav"))).toBe(true);
  });

  it("a clip's waveform stays inside its bubble and has as many bars as its width holds, as the window narrows and widens", async () => {
    const host = hostWithoutAMatch();
    const { page } = await openChat(host);
    await addRecorders(page);
    await sayWithAOneSecondClip(page, "ok");
    await page.locator("[data-voice-clip]").waitFor();
    // The bubble, the clip and the waveform's box, and the grey bars drawn across it.
    const geometry = () =>
      page.evaluate(() => {
        const clip = document.querySelector("[data-voice-clip]")!;
        const bubble = clip.parentElement!;
        const wave = clip.querySelector('[role="slider"]')!;
        const bars = [...wave.firstElementChild!.children].map((bar) => bar.getBoundingClientRect());
        const edges = (element: Element) => {
          const box = element.getBoundingClientRect();
          return { left: box.left, right: box.right };
        };
        const padding = parseFloat(getComputedStyle(bubble).paddingRight);
        return {
          bubble: edges(bubble),
          bubbleInnerRight: bubble.getBoundingClientRect().right - padding,
          clip: edges(clip),
          wave: edges(wave),
          bars: bars.length,
          barsLeft: bars[0].left,
          barsRight: bars[bars.length - 1].right,
          barWidth: bars[0].width,
          gap: bars[1].left - bars[0].right,
        };
      });
    const settled = async () => {
      let last = "";
      return waitFor(
        async () => {
          const now = await geometry();
          const same = JSON.stringify(now) === last;
          last = JSON.stringify(now);
          return same ? now : null;
        },
        (value) => value !== null,
      );
    };
    const waveWidths: number[] = [];
    for (const width of [1080, 480, 1080]) {
      await page.setViewportSize({ width, height: 750 });
      const seen = (await settled())!;
      waveWidths.push(seen.wave.right - seen.wave.left);
      const at = `at a ${width} px window: ${JSON.stringify(seen)}`;
      expect(seen.clip.right, at).toBeLessThanOrEqual(seen.bubbleInnerRight + 0.5);
      expect(seen.wave.left, at).toBeGreaterThanOrEqual(seen.bubble.left);
      expect(seen.wave.right, at).toBeLessThanOrEqual(seen.clip.right + 0.5);
      expect(seen.wave.right, at).toBeLessThanOrEqual(seen.bubbleInnerRight + 0.5);
      // Bars of 2 px, 3 px apart, from 6 px inside the left edge to no closer than 6 px to the
      // right one, with no room left there for another bar.
      expect([seen.barWidth, seen.gap], at).toEqual([2, 3]);
      expect(seen.barsLeft - seen.wave.left, at).toBeCloseTo(6, 1);
      const room = seen.wave.right - 6 - seen.barsRight;
      expect(room, at).toBeGreaterThanOrEqual(-0.5);
      expect(room, at).toBeLessThan(5);
      if (width < 1080) await page.screenshot({ path: screenshotPath("chat-voice-clip-narrow"), fullPage: true });
    }
    expect(waveWidths[1]).toBeLessThan(waveWidths[0]);
    expect(waveWidths[2]).toBeCloseTo(waveWidths[0], 1);
  });

  it("a recording without a length in its header is probed; starting a second clip pauses the first", async () => {
    const host = hostWithoutAMatch();
    const { page } = await openChat(host);
    await addRecorders(page);
    await page.evaluate(async () => {
      // The page's recorder writes WebM without a duration, as a live recording does.
      const audio = new AudioContext();
      const tone = audio.createOscillator();
      const sink = audio.createMediaStreamDestination();
      tone.connect(sink);
      tone.start();
      const recorder = new MediaRecorder(sink.stream, { mimeType: "audio/webm;codecs=opus" });
      const chunks: Blob[] = [];
      recorder.ondataavailable = (event) => chunks.push(event.data);
      const stopped = new Promise((resolve) => (recorder.onstop = resolve));
      recorder.start(250);
      await new Promise((resolve) => setTimeout(resolve, 2300));
      recorder.stop();
      await stopped;
      tone.stop();
      const webm = new Blob(chunks, { type: "audio/webm;codecs=opus" });
      const submit = window.__kelmChat!.submit;
      await submit({
        text: "first clip",
        messageId: crypto.randomUUID(),
        inputKind: "voice",
        audioBlob: window.__makeWav!(3),
        audioExtension: "wav",
        audioMimeType: "audio/wav",
        transcription: "first clip",
      });
      await submit({
        text: "second clip",
        messageId: crypto.randomUUID(),
        inputKind: "voice",
        audioBlob: webm,
        audioExtension: "webm",
        audioMimeType: "audio/webm;codecs=opus",
        transcription: "second clip",
      });
    });
    const clips = page.locator("[data-voice-clip]");
    await waitFor(
      () => clips.count(),
      (n) => n === 2,
    );
    const times = () => clips.locator("[data-clip-time]").allInnerTexts();
    expect(await waitFor(times, (t) => t[0] === "0:03" && t[1] === "0:02")).toEqual(["0:03", "0:02"]);

    const first = clips.nth(0);
    const second = clips.nth(1);
    await first.getByRole("button", { name: "Play" }).click();
    await first.getByRole("button", { name: "Pause" }).waitFor();
    await second.getByRole("button", { name: "Play" }).click();
    await second.getByRole("button", { name: "Pause" }).waitFor();
    await first.getByRole("button", { name: "Play" }).waitFor();
    await page.screenshot({ path: screenshotPath("chat-two-voice-clips"), fullPage: true });
  });
});
