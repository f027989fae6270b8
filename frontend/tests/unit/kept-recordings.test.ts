// An appointment's recording and transcript kept on this computer as they are made, and the next
// start finishing an appointment that a Kelm that ended left behind. The kept files live in a map
// standing in for the shell's data folder; what is uploaded is judged by ffprobe.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createElement } from "react";
import { act, render, screen } from "@testing-library/react";
import { installFetch, json, never, stall, type RecordedRequest } from "./fakes";
import type { KeepFiles } from "@/state/keptRecordings";

vi.mock("sonner", () => {
  const toast = Object.assign(vi.fn(), { error: vi.fn(), info: vi.fn(), success: vi.fn(), dismiss: vi.fn() });
  return { toast, Toaster: () => null };
});

const FIXTURES = path.resolve(__dirname, "../fixtures/takes");
const takes = ["chromium-1.webm", "chromium-2.webm"].map(
  (name) => new Uint8Array(readFileSync(path.join(FIXTURES, name))),
);
const folder = mkdtempSync(path.join(tmpdir(), "kelm-kept-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

/** ffprobe's reading of a file: its stated length, and where its last packet ends. */
function probe(bytes: Uint8Array): { stated: number; packetsEnd: number } {
  const file = path.join(folder, `${Math.random()}.webm`);
  writeFileSync(file, bytes);
  const run = (...args: string[]) =>
    execFileSync("ffprobe", ["-v", "error", ...args, "-of", "csv=p=0", file], { encoding: "utf8" }).trim();
  const packets = run("-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time")
    .split("\n")
    .map((line) => line.split(",").reduce((sum, part) => sum + Number(part), 0));
  return { stated: Number(run("-show_entries", "format=duration")), packetsEnd: Math.max(...packets) };
}

/** The data folder: files by relative path; folders are what paths imply, or were made. */
class MemoryFiles implements KeepFiles {
  files = new Map<string, Uint8Array>();
  folders = new Set<string>();
  usedBefore = 0;
  failWrites = false;
  private under = (dir: string) => [...this.files.keys()].filter((file) => file.startsWith(`${dir}/`));
  async exists(p: string) {
    return this.files.has(p) || this.folders.has(p) || this.under(p).length > 0;
  }
  async mkdir(p: string) {
    this.folders.add(p);
  }
  async write(p: string, bytes: Uint8Array, append: boolean) {
    if (this.failWrites) throw new Error("No space left on device");
    const before = append ? (this.files.get(p) ?? new Uint8Array()) : new Uint8Array();
    const next = new Uint8Array(before.length + bytes.length);
    next.set(before);
    next.set(bytes, before.length);
    this.files.set(p, next);
  }
  async writeText(p: string, text: string) {
    await this.write(p, new TextEncoder().encode(text), false);
  }
  async read(p: string) {
    const found = this.files.get(p);
    if (!found) throw new Error(`failed to open file at path: ${p}`);
    return found;
  }
  async readText(p: string) {
    return new TextDecoder().decode(await this.read(p));
  }
  async list(p: string) {
    const names = new Map<string, boolean>();
    for (const file of this.under(p)) {
      const [name, ...rest] = file.slice(p.length + 1).split("/");
      names.set(name!, rest.length > 0 || names.get(name!) === true);
    }
    for (const dir of this.folders) {
      if (dir.startsWith(`${p}/`) && !dir.slice(p.length + 1).includes("/")) names.set(dir.slice(p.length + 1), true);
    }
    return [...names].map(([name, isDirectory]) => ({ name, isDirectory }));
  }
  async size(p: string) {
    return this.usedBefore + this.under(p).reduce((sum, file) => sum + this.files.get(file)!.length, 0);
  }
  async remove(p: string) {
    for (const file of this.under(p)) this.files.delete(file);
    this.files.delete(p);
    for (const dir of [...this.folders]) if (dir === p || dir.startsWith(`${p}/`)) this.folders.delete(dir);
  }
  private ended = 0;
  /** The folder as one Kelm writes it: once `endKelms` has run, nothing more of that Kelm arrives. */
  kelm(): KeepFiles {
    const generation = this.ended;
    const alive = () => this.ended === generation;
    const ignoredOnceEnded =
      <A extends unknown[], R>(op: (...args: A) => Promise<R>) =>
      (...args: A): Promise<R> =>
        alive() ? op(...args) : new Promise<R>(() => undefined);
    return {
      exists: ignoredOnceEnded((p: string) => this.exists(p)),
      mkdir: ignoredOnceEnded((p: string) => this.mkdir(p)),
      write: ignoredOnceEnded((p: string, b: Uint8Array, a: boolean) => this.write(p, b, a)),
      writeText: ignoredOnceEnded((p: string, t: string) => this.writeText(p, t)),
      read: ignoredOnceEnded((p: string) => this.read(p)),
      readText: ignoredOnceEnded((p: string) => this.readText(p)),
      list: ignoredOnceEnded((p: string) => this.list(p)),
      size: ignoredOnceEnded((p: string) => this.size(p)),
      remove: ignoredOnceEnded((p: string) => this.remove(p)),
    };
  }
  endKelms(): void {
    this.ended += 1;
  }
}

const finished = (
  appointmentId: string,
  how: { lost?: boolean; partial?: boolean; defaultTemplate?: boolean } = {},
) => ({
  appointmentId,
  state: "finished",
  lost: false,
  partial: false,
  defaultTemplate: false,
  ...how,
});

/** The next start: every Kelm that wrote the folder so far has ended; a stamp is read again at once. */
function finish(kept: Awaited<ReturnType<typeof load>>, files: MemoryFiles, pause = async () => {}) {
  files.endKelms();
  return kept.finishKeptRecordings(files, () => false, pause);
}

interface CloudScript {
  /** The answer to each end in turn, while there are any; then 200. */
  ends?: Response[];
  /** The user's note templates now. */
  templates?: { id: string; isDefault: boolean }[];
  /** The object store refuses every upload while this holds. */
  storeDown?: () => boolean;
  /** Appointments the service does not know for this user (another user's): "Not found". */
  unknown?: string[];
  /** The object store takes every upload and never answers while this holds. */
  storeQuiet?: () => boolean;
  /** The object store takes the first bytes of every upload and then nothing while this holds. */
  storeStalls?: () => boolean;
}

const STORE_BUSY =
  '<?xml version="1.0" encoding="UTF-8"?><Error><Code>ServiceUnavailable</Code><Message>Please reduce your request rate.</Message></Error>';

/** The cloud and the object store: what they were sent; `failUploads` refuses that many upload addresses. */
function cloud(failUploads = 0, script: CloudScript = {}) {
  const uploads: Uint8Array[] = [];
  let refusals = failUploads;
  const endAnswers = [...(script.ends ?? [])];
  const requests = installFetch(async (request: RecordedRequest) => {
    const appointment = /^\/api\/appointments\/([^/]+)\//.exec(request.path)?.[1];
    if (appointment && script.unknown?.includes(appointment)) return json(404, { error: "Not found" });
    if (request.path.endsWith("/audio-upload-url")) {
      if (refusals-- > 0) return json(503, { error: "Storage unavailable" });
      return json(200, { url: "https://store.test/put", contentType: "audio/webm", s3Key: "k" });
    }
    if (request.url === "https://store.test/put") {
      if (script.storeDown?.()) return new Response(STORE_BUSY, { status: 503 });
      if (script.storeQuiet?.()) return never();
      if (script.storeStalls?.()) return stall(request);
      uploads.push(new Uint8Array(await (request.body as Blob).arrayBuffer()));
      return new Response(null, { status: 200 });
    }
    if (request.path.endsWith("/end")) return endAnswers.shift() ?? json(200, { ok: true });
    if (request.path.endsWith("/note-templates")) {
      return json(200, { items: (script.templates ?? []).map((t) => ({ name: t.id, body: "## Note", ...t })) });
    }
    return json(200, {});
  });
  const ends = () =>
    requests.filter((request) => request.method === "POST" && /\/appointments\/[^/]+\/end$/.test(request.path));
  const puts = () => requests.filter((request) => request.url === "https://store.test/put");
  return { uploads, ends, puts, requests };
}

/** A controller mounted over `files` as the page starts one, past the wait on a leftover's stamp. */
async function startedOver(kept: Awaited<ReturnType<typeof load>>, files: MemoryFiles) {
  const { AppController } = await import("@/state/controller");
  const controller = new AppController({ keptFiles: files, transcribePrerecordedAudio: null });
  controller.mount();
  // A fresh stamp is read again after two beats.
  await vi.advanceTimersByTimeAsync(kept.OWNER_BEAT_MS * 3);
  return controller;
}

async function load() {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem("kelm_access_token", "tok");
  return import("@/state/keptRecordings");
}

/** Slices of a take as a recorder gives them: 250 ms of audio is some hundreds of bytes. */
function slicesOf(bytes: Uint8Array, size = 700): Blob[] {
  const out: Blob[] = [];
  for (let at = 0; at < bytes.length; at += size) out.push(new Blob([bytes.slice(at, at + size)]));
  return out;
}

beforeEach(() => vi.useRealTimers());

describe("a recording kept while it is made", () => {
  it("outlives the Kelm that made it: the next start uploads every take as one file, ends the appointment with the kept transcript and template, and removes it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const kept = await load();
    const files = new MemoryFiles();
    const keeper = kept.keepRecording("appt-1", "template-7", files.kelm())!;
    for (const [i, take] of takes.entries())
      for (const slice of slicesOf(take)) keeper.slice(slice, i + 1, "audio/webm;codecs=opus");
    keeper.transcript("Upper right one.");
    keeper.transcript("Upper right one. Pocket depths three two three.");
    await vi.advanceTimersByTimeAsync(kept.TRANSCRIPT_WRITE_MS);
    await keeper.settled();
    vi.useRealTimers();
    // Kelm ends here: nothing was uploaded or ended. The next start:
    const sent = cloud();
    expect(await finish(kept, files)).toEqual([finished("appt-1")]);
    expect(sent.uploads).toHaveLength(1);
    const stored = probe(sent.uploads[0]!);
    const recorded = takes.reduce((sum, take) => sum + probe(take).packetsEnd, 0);
    expect(Math.abs(stored.packetsEnd - recorded)).toBeLessThan(0.1);
    expect(Math.abs(stored.stated - recorded)).toBeLessThan(0.15);
    expect(sent.ends().map((request) => request.body)).toEqual([
      {
        transcript: "Upper right one. Pocket depths three two three.",
        noteTemplateId: "template-7",
        durationSec: Math.round(recorded),
      },
    ]);
    expect(files.files.size).toBe(0);
    expect(kept.lostRecordings()).toEqual([]);
  });

  it("a take cut off in the middle of a slice (the power went) still uploads what was kept", async () => {
    const kept = await load();
    const files = new MemoryFiles();
    const keeper = kept.keepRecording("appt-2", null, files.kelm())!;
    const take = takes[0]!;
    keeper.slice(new Blob([take.slice(0, Math.floor(take.length * 0.6))]), 1, "audio/webm;codecs=opus");
    await keeper.settled();
    const sent = cloud();
    await finish(kept, files);
    const stored = probe(sent.uploads[0]!);
    expect(stored.packetsEnd).toBeGreaterThan(probe(take).packetsEnd * 0.4);
    expect(Math.abs(stored.stated - stored.packetsEnd)).toBeLessThan(0.15);
    expect(sent.ends().map((request) => request.body)).toEqual([
      { transcript: "", durationSec: Math.round(stored.stated) },
    ]);
  });

  it.each([
    [
      "Kelm ended before its first slice",
      async (kept: Awaited<ReturnType<typeof load>>, files: MemoryFiles) => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        const keeper = kept.keepRecording("appt-3", "template-7", files.kelm())!;
        keeper.transcript("All teeth look healthy.");
        await vi.advanceTimersByTimeAsync(kept.TRANSCRIPT_WRITE_MS);
        await keeper.settled();
        vi.useRealTimers();
      },
    ],
    [
      "every write of its audio failed",
      async (kept: Awaited<ReturnType<typeof load>>, files: MemoryFiles) => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        const keeper = kept.keepRecording("appt-3", "template-7", files.kelm())!;
        keeper.transcript("All teeth look healthy.");
        await vi.advanceTimersByTimeAsync(kept.TRANSCRIPT_WRITE_MS);
        await keeper.settled();
        vi.useRealTimers();
        files.failWrites = true;
        for (const slice of slicesOf(takes[0]!)) keeper.slice(slice, 1, "audio/webm;codecs=opus");
        await keeper.settled();
        files.failWrites = false;
      },
    ],
  ])("one whose recording holds nothing (%s) is ended with its transcript and said to be lost", async (_, arrange) => {
    const kept = await load();
    const files = new MemoryFiles();
    await arrange(kept, files);
    const sent = cloud();
    expect(await finish(kept, files)).toEqual([finished("appt-3", { lost: true })]);
    expect(sent.uploads).toHaveLength(0);
    expect(sent.ends().map((request) => request.body)).toEqual([
      { transcript: "All teeth look healthy.", noteTemplateId: "template-7" },
    ]);
    expect(kept.lostRecordings()).toEqual(["appt-3"]);
    expect(files.files.size).toBe(0);
  });

  // As at a live end: the note is not held back by its recording.
  it.each([
    ["its upload address refused", 1, {}, "Storage unavailable"],
    ["the store refusing it", 0, { storeDown: () => true }, "The object store did not take the upload (HTTP 503)."],
  ])(
    "one whose upload fails (%s) is still ended with its transcript and length; the recording stays kept and the next start uploads it without ending it again",
    async (_, failUploads, script, reason) => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      const kept = await load();
      const files = new MemoryFiles();
      const keeper = kept.keepRecording("appt-4", "template-7", files.kelm())!;
      for (const slice of slicesOf(takes[0]!)) keeper.slice(slice, 1, "audio/webm;codecs=opus");
      keeper.transcript("Lower left six, mobility one.");
      await vi.advanceTimersByTimeAsync(kept.TRANSCRIPT_WRITE_MS);
      await keeper.settled();
      vi.useRealTimers();
      const failing = cloud(failUploads, script);
      expect(await finish(kept, files)).toEqual([{ appointmentId: "appt-4", state: "unsent", reason }]);
      expect(failing.ends().map((request) => request.body)).toEqual([
        {
          transcript: "Lower left six, mobility one.",
          noteTemplateId: "template-7",
          durationSec: Math.round(probe(takes[0]!).packetsEnd),
        },
      ]);
      expect(failing.uploads).toHaveLength(0);
      const working = cloud();
      expect(await finish(kept, files)).toEqual([finished("appt-4")]);
      expect(working.uploads).toHaveLength(1);
      expect(Math.abs(probe(working.uploads[0]!).packetsEnd - probe(takes[0]!).packetsEnd)).toBeLessThan(0.1);
      expect(working.ends()).toHaveLength(0);
      expect(files.files.size).toBe(0);
    },
  );

  it("an end that uploaded but could not send the transcript leaves only the transcript to send", async () => {
    const kept = await load();
    const files = new MemoryFiles();
    const keeper = kept.keepRecording("appt-5", null, files.kelm())!;
    for (const slice of slicesOf(takes[0]!)) keeper.slice(slice, 1, "audio/webm;codecs=opus");
    keeper.done("uploaded");
    await keeper.settled();
    expect(files.files.size).toBeGreaterThan(0);
    const sent = cloud();
    await finish(kept, files);
    expect(sent.uploads).toHaveLength(0);
    expect(sent.ends()).toHaveLength(1);
    // Both done at the end itself: nothing stays.
    const other = kept.keepRecording("appt-6", null, files.kelm())!;
    other.slice(new Blob([takes[0]!]), 1, "audio/webm");
    other.done("uploaded");
    other.done("ended");
    await other.settled();
    expect(files.files.size).toBe(0);
  });

  it("keeps no more than its bound, and says the recording was cut", async () => {
    const kept = await load();
    const files = new MemoryFiles();
    // Earlier leftovers fill the folder to just under the bound.
    files.folders.add("recordings");
    files.usedBefore = kept.KEEP_LIMIT_BYTES - 1000;
    const keeper = kept.keepRecording("appt-7", null, files.kelm())!;
    for (const slice of slicesOf(takes[0]!)) keeper.slice(slice, 1, "audio/webm;codecs=opus");
    await keeper.settled();
    const audio = [...files.files.keys()].filter((name) => name.includes("/take-"));
    expect(audio.reduce((sum, name) => sum + files.files.get(name)!.length, 0)).toBeLessThanOrEqual(1000);
    expect(JSON.parse(await files.readText("recordings/appt-7/meta.json")).cut).toBe(true);
  });

  it("a take longer than a piece is kept in pieces, read back in order", async () => {
    const kept = await load();
    const files = new MemoryFiles();
    const keeper = kept.keepRecording("appt-8", null, files.kelm())!;
    const big = new Uint8Array(kept.PIECE_BYTES * 2 + 10).map((_, i) => i % 251);
    for (let at = 0; at < big.length; at += 100_000)
      keeper.slice(new Blob([big.slice(at, at + 100_000)]), 1, "audio/ogg");
    await keeper.settled();
    expect([...files.files.keys()].filter((name) => name.includes("/take-")).length).toBeGreaterThan(2);
    const sent = cloud();
    await finish(kept, files);
    expect(Buffer.compare(sent.uploads[0]!, big)).toBe(0);
  });

  it("an appointment id that is no plain name keeps nothing", async () => {
    const kept = await load();
    const files = new MemoryFiles();
    for (const id of ["../settings", "a/b", "", "appt 1"]) expect(kept.keepRecording(id, null, files)).toBeNull();
    expect(files.files.size + files.folders.size).toBe(0);
  });
});

/** One take kept by a Kelm that then ended (its stamp left fresh, as right after a SIGKILL). */
async function leftover(
  kept: Awaited<ReturnType<typeof load>>,
  files: MemoryFiles,
  id: string,
  template: string | null,
) {
  const keeper = kept.keepRecording(id, template, files.kelm())!;
  for (const slice of slicesOf(takes[0]!)) keeper.slice(slice, 1, "audio/webm;codecs=opus");
  keeper.transcript("Upper right one.");
  await keeper.settled();
  files.endKelms();
  // This page is the next start's: the keeping it knows of went with the Kelm that ended.
  keeper.discard();
}

/** The Summary tab of a leftover's appointment, as the list opens it before its end arrived. */
async function summaryOf(id: string) {
  const { SummaryTab } = await import("@/screens/appointments/SummaryTab");
  return render(
    createElement(SummaryTab, {
      appointment: {
        id,
        patientName: null,
        startedAt: new Date().toISOString(),
        durationSec: 0,
        notesStatus: null,
        workflowRuns: [],
      },
      note: { data: undefined, isPending: true, isError: false } as never,
      edit: { editing: false, editedText: "", saving: false, onEditedTextChange: () => {} },
    }),
  );
}

/** Moves the fake clock a second at a time until `done` holds, for at most `limitMs`. */
async function advanceUntil(done: () => boolean, limitMs: number) {
  for (let spent = 0; spent < limitMs && !done(); spent += 1000) await act(() => vi.advanceTimersByTimeAsync(1000));
}

describe("a leftover that cannot be finished at once", () => {
  afterEach(() => vi.useRealTimers());

  it("an end refused once and accepted at the next try uploads the recording once", async () => {
    const kept = await load();
    const files = new MemoryFiles();
    await leftover(kept, files, "appt-20", "template-7");
    const sent = cloud(0, { ends: [json(503, { error: "Service unavailable" })] });
    const first = await finish(kept, files);
    const second = await finish(kept, files);
    expect(sent.uploads).toHaveLength(1);
    expect(sent.ends()).toHaveLength(2);
    expect(files.files.size).toBe(0);
    expect(first).toEqual([{ appointmentId: "appt-20", state: "unsent", reason: "Service unavailable" }]);
    expect(second).toEqual([finished("appt-20")]);
  });

  it.each([
    [
      "its template deleted: ended with the default one",
      json(404, { error: "Template not found" }),
      [
        { id: "template-1", isDefault: false },
        { id: "template-9", isDefault: true },
      ],
      { state: "finished", lost: false, partial: false, defaultTemplate: true },
      ["template-7", "template-9"],
    ],
    [
      "its template deleted and none left: said, with the reason, and kept",
      json(404, { error: "Template not found" }),
      [],
      {
        state: "unsent",
        reason: "Its note template was deleted, and there is no other. Create a note template.",
      },
      ["template-7"],
    ],
    [
      "its appointment gone: said as refused, and kept until discarded",
      json(404, { error: "Appointment not found" }),
      [],
      { state: "refused", reason: "Appointment not found" },
      ["template-7"],
    ],
  ])("an end refused for good (%s)", async (_, refusal, templates, outcome, endTemplates) => {
    const kept = await load();
    const files = new MemoryFiles();
    await leftover(kept, files, "appt-21", "template-7");
    const sent = cloud(0, { ends: [refusal], templates });
    const outcomes = await finish(kept, files);
    expect(sent.ends().map((end) => (end.body as { noteTemplateId?: string }).noteTemplateId)).toEqual(endTemplates);
    expect(sent.uploads).toHaveLength(1);
    expect(files.files.size === 0).toBe(outcome.state === "finished");
    expect(outcomes).toEqual([{ appointmentId: "appt-21", ...outcome }]);
    if (outcome.state === "refused") {
      await kept.discardKept("appt-21", files);
      expect(files.files.size).toBe(0);
    }
  });

  it("a store failing at start and back later: said as kept here and not sent, never as a summary on its way, and finished in the same run", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const kept = await load();
    const files = new MemoryFiles();
    await leftover(kept, files, "appt-22", null);
    let down = true;
    const sent = cloud(0, { storeDown: () => down });
    const { toast } = await import("sonner");
    const controller = await startedOver(kept, files);
    await vi.waitFor(() =>
      expect(vi.mocked(toast.error)).toHaveBeenCalledWith(
        "An unfinished appointment is not sent yet",
        expect.objectContaining({ action: expect.objectContaining({ label: "Try again" }) }),
      ),
    );
    // Said in plain words: the store's error document is for the log.
    const said = vi.mocked(toast.error).mock.calls.find(([, options]) => options?.id === "leftover-appt-22")!;
    expect(said[1]!.description).toBe(
      "It is kept on this computer, and Kelm tries again by itself. The object store did not take the upload (HTTP 503).",
    );
    const view = await summaryOf("appt-22");
    expect(screen.queryByText("Generating summary...")).toBeNull();
    expect(screen.getByText(/This appointment is kept on this computer and not sent yet/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    down = false;
    await act(() => vi.advanceTimersByTimeAsync(kept.RETRY_WAITS_MS[0]!));
    await vi.waitFor(() => expect(files.files.size).toBe(0));
    expect(sent.uploads).toHaveLength(1);
    expect(sent.ends()).toHaveLength(1);
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith("An unfinished appointment was saved", expect.anything());
    expect(screen.queryByText(/not sent yet/)).toBeNull();
    view.unmount();
    controller.unmount();
  });

  it("a store that takes the upload and never answers: the round ends within its bound, is said as not sent, is tried again, and Try again sends it anew", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const kept = await load();
    const files = new MemoryFiles();
    await leftover(kept, files, "appt-25", null);
    let quiet = true;
    const sent = cloud(0, { storeQuiet: () => quiet });
    const { toast } = await import("sonner");
    const controller = await startedOver(kept, files);
    expect(sent.puts()).toHaveLength(1);
    type Shown = [string, { id: string; description: string; action: { label: string; onClick(): void } }];
    const unsentSaid = () =>
      (vi.mocked(toast.error).mock.calls as unknown as Shown[]).filter(
        ([title, options]) =>
          title === "An unfinished appointment is not sent yet" && options.id === "leftover-appt-25",
      );
    // Well under the retry waits of a session, for a recording this small.
    await advanceUntil(() => unsentSaid().length > 0, 120_000);
    expect(unsentSaid()).toHaveLength(1);
    expect(unsentSaid()[0]![1].description).toMatch(/The object store did not answer within \d+ s\./);
    const view = await summaryOf("appt-25");
    expect(screen.queryByText("Generating summary...")).toBeNull();
    expect(screen.getByText(/This appointment is kept on this computer and not sent yet/)).toBeTruthy();
    // Tried again by itself after the first wait.
    await act(() => vi.advanceTimersByTimeAsync(kept.RETRY_WAITS_MS[0]!));
    expect(sent.puts()).toHaveLength(2);
    // "Try again" while that try hangs: once it has ended, a round of its own sends the recording.
    quiet = false;
    unsentSaid()[0]![1].action.onClick();
    await advanceUntil(() => files.files.size === 0, 120_000);
    expect(files.files.size).toBe(0);
    expect(sent.puts()).toHaveLength(3);
    expect(sent.uploads).toHaveLength(1);
    expect(sent.ends()).toHaveLength(1);
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith("An unfinished appointment was saved", expect.anything());
    expect(screen.queryByText(/not sent yet/)).toBeNull();
    view.unmount();
    controller.unmount();
  });
});

describe("a leftover whose upload is held", () => {
  afterEach(() => vi.useRealTimers());

  it("is said as being sent, not as a summary on its way, until its end is sent; then as not sent yet, and its note once it is sent", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const kept = await load();
    const files = new MemoryFiles();
    await leftover(kept, files, "appt-27", "template-7");
    let quiet = true;
    const sent = cloud(0, { storeQuiet: () => quiet });
    const { toast } = await import("sonner");
    const controller = await startedOver(kept, files);
    expect(sent.puts()).toHaveLength(1);
    const view = await summaryOf("appt-27");
    const part = () => document.querySelector("[data-part]")?.textContent;
    expect(part()).toBe("Sending the recording...The note for this appointment is made once it has arrived.");
    const unsentSaid = () =>
      vi.mocked(toast.error).mock.calls.filter(([, options]) => options?.id === "leftover-appt-27").length > 0;
    // Held up to its answer's bound: said as being sent all along, and nothing ended meanwhile.
    for (let spent = 0; spent < 120_000 && !unsentSaid(); spent += 1000) {
      expect(part()).toBe("Sending the recording...The note for this appointment is made once it has arrived.");
      expect(sent.ends()).toHaveLength(0);
      await act(() => vi.advanceTimersByTimeAsync(1000));
    }
    expect(sent.ends()).toHaveLength(1);
    expect(screen.getByText("Not sent yet")).toBeTruthy();
    quiet = false;
    await act(() => vi.advanceTimersByTimeAsync(kept.RETRY_WAITS_MS[0]!));
    await advanceUntil(() => files.files.size === 0, 60_000);
    expect(sent.uploads).toHaveLength(1);
    expect(sent.ends()).toHaveLength(1);
    expect(screen.getByText("Generating summary...")).toBeTruthy();
    view.unmount();
    controller.unmount();
  });
});

describe("a leftover whose upload stops moving", () => {
  afterEach(() => vi.useRealTimers());

  it("is ended with its transcript, said as not sent within the stall bound, and its recording alone is sent once the store moves again", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const kept = await load();
    const { UPLOAD_STALL_MS } = await import("@/cloud/bounded");
    const files = new MemoryFiles();
    await leftover(kept, files, "appt-26", "template-7");
    let stalls = true;
    const sent = cloud(0, { storeStalls: () => stalls });
    const { toast } = await import("sonner");
    const controller = await startedOver(kept, files);
    await vi.waitFor(() => expect(sent.puts()).toHaveLength(1));
    type Shown = [string, { id: string; description: string }];
    const unsentSaid = () =>
      (vi.mocked(toast.error).mock.calls as unknown as Shown[]).filter(
        ([title, options]) =>
          title === "An unfinished appointment is not sent yet" && options.id === "leftover-appt-26",
      );
    await advanceUntil(() => unsentSaid().length > 0, UPLOAD_STALL_MS + 5000);
    expect(unsentSaid().map(([, options]) => options.description)).toEqual([
      `It is kept on this computer, and Kelm tries again by itself. The object store took no more of the upload for ${UPLOAD_STALL_MS / 1000} s.`,
    ]);
    expect(sent.ends().map((request) => (request.body as { noteTemplateId?: string }).noteTemplateId)).toEqual([
      "template-7",
    ]);
    const view = await summaryOf("appt-26");
    expect(screen.getByText("Not sent yet")).toBeTruthy();
    stalls = false;
    await act(() => vi.advanceTimersByTimeAsync(kept.RETRY_WAITS_MS[0]!));
    await advanceUntil(() => files.files.size === 0, 60_000);
    expect(files.files.size).toBe(0);
    expect(sent.uploads).toHaveLength(1);
    expect(sent.ends()).toHaveLength(1);
    expect(screen.queryByText("Not sent yet")).toBeNull();
    view.unmount();
    controller.unmount();
  });
});

describe("a recording kept in part", () => {
  it.each([
    [
      "the bound reached",
      (files: MemoryFiles, limit: number) => {
        files.folders.add("recordings");
        files.usedBefore = limit - 1500;
      },
    ],
    [
      "a write failing midway",
      (files: MemoryFiles) => {
        let writes = 0;
        const write = files.write.bind(files);
        files.write = async (p, bytes, append) => {
          if (p.includes("/take-") && ++writes > 3) throw new Error("No space left on device");
          return write(p, bytes, append);
        };
      },
    ],
  ])("is finished said as partial (%s)", async (_, arrange) => {
    const kept = await load();
    const files = new MemoryFiles();
    arrange(files, kept.KEEP_LIMIT_BYTES);
    await leftover(kept, files, "appt-23", null);
    const sent = cloud();
    const outcomes = await finish(kept, files);
    expect(sent.uploads).toHaveLength(1);
    const { AudioTab } = await import("@/screens/appointments/AudioTab");
    render(
      createElement(AudioTab, {
        appointment: {
          id: "appt-23",
          patientName: null,
          notesStatus: "ready",
          audioUrl: "https://store.test/a",
          workflowRuns: [],
        },
      }),
    );
    expect(screen.getByText(/Only part of this recording was kept/)).toBeTruthy();
    expect(outcomes).toEqual([finished("appt-23", { partial: true })]);
    expect(kept.partialRecordings()).toEqual(["appt-23"]);
  });
});

describe("another Kelm on the same data folder", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["still running", false, 0],
    ["ended a moment ago (as by SIGKILL)", true, 1],
  ])("a folder whose keeper is %s", async (_, ended, finishedCount) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const kept = await load();
    const files = new MemoryFiles();
    const owner = files.kelm();
    const keeper = kept.keepRecording("appt-24", null, owner)!;
    for (const slice of slicesOf(takes[0]!)) keeper.slice(slice, 1, "audio/webm;codecs=opus");
    await vi.advanceTimersByTimeAsync(kept.OWNER_BEAT_MS * 2);
    if (ended) files.endKelms();
    const sent = cloud();
    // The second Kelm: the page's own keepings are none of these.
    const outcomes = await kept.finishKeptRecordings(
      files,
      () => false,
      async (ms) => {
        await vi.advanceTimersByTimeAsync(ms);
      },
    );
    expect(sent.uploads).toHaveLength(finishedCount);
    expect(sent.ends()).toHaveLength(finishedCount);
    expect(files.files.size > 0).toBe(!ended);
    expect(outcomes.filter((o) => o.state === "finished")).toHaveLength(finishedCount);
    keeper.discard();
  });
});

describe("a computer two users share", () => {
  afterEach(() => vi.useRealTimers());

  /** The signed-in user as the page knows it; null once signed out. */
  async function signedIn() {
    const { queryClient } = await import("@/cloud/client");
    const { queryKeys } = await import("@/cloud/queryKeys");
    return (id: string | null) =>
      queryClient.setQueryData(
        queryKeys.me,
        id ? { id, email: `${id}@clinic.test`, firstName: "Ann", lastName: "Lee", memberships: [] } : null,
      );
  }

  it("another account's leftovers are neither sent, ended nor offered for discarding, are said once as kept for them, and are finished when their own account signs in", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const kept = await load();
    const signIn = await signedIn();
    const files = new MemoryFiles();
    signIn("dentist-a");
    await leftover(kept, files, "appt-30", "template-7");
    signIn("dentist-c");
    await leftover(kept, files, "appt-31", null);
    // One kept before accounts were recorded: finished by whoever signs in, as ever.
    files.folders.add("recordings/appt-32");
    await files.writeText(
      "recordings/appt-32/meta.json",
      JSON.stringify({
        appointmentId: "appt-32",
        mimeType: "audio/webm;codecs=opus",
        noteTemplateId: null,
        uploaded: false,
        ended: false,
        cut: false,
      }),
    );
    await files.write("recordings/appt-32/take-0001-0001", takes[0]!, false);
    const kelmOf = (id: string) => [...files.files.keys()].filter((name) => name.startsWith(`recordings/${id}/`));
    const keptOfA = new Map(kelmOf("appt-30").map((name) => [name, files.files.get(name)!]));
    const listings = vi.spyOn(files, "list");
    const rounds = () => listings.mock.calls.filter(([p]) => p === "recordings").length;
    const { toast } = await import("sonner");
    // What earlier tests said is not this start's.
    vi.clearAllMocks();

    // Dentist B starts Kelm; the service knows neither of the others' appointments.
    signIn("dentist-b");
    let sent = cloud(0, { unknown: ["appt-30", "appt-31"] });
    const asB = await startedOver(kept, files);
    await vi.waitFor(() => expect(kelmOf("appt-32")).toEqual([]));
    await vi.advanceTimersByTimeAsync(kept.RETRY_WAITS_MS[0]! * 2);
    expect(sent.requests.filter((request) => /appt-3[01]/.test(request.path))).toEqual([]);
    expect(sent.ends().map((end) => end.path)).toEqual(["/api/appointments/appt-32/end"]);
    expect(sent.uploads).toHaveLength(1);
    expect(new Map(kelmOf("appt-30").map((name) => [name, files.files.get(name)!]))).toEqual(keptOfA);
    expect(kelmOf("appt-31").length).toBeGreaterThan(0);
    expect(vi.mocked(toast.error)).not.toHaveBeenCalled();
    expect(vi.mocked(toast).mock.calls).toEqual([
      [
        "2 unfinished appointments of other users are kept on this computer",
        { id: "leftover-others", description: "Each is sent when its user signs in." },
      ],
    ]);
    // Not a failure to try again: no round after the first.
    expect(rounds()).toBe(1);

    // B is signed out and A signs in, in the same run of the page.
    asB.unmount();
    signIn(null);
    signIn("dentist-a");
    sent = cloud();
    const asA = await startedOver(kept, files);
    await vi.waitFor(() => expect(kelmOf("appt-30")).toEqual([]));
    expect(sent.uploads).toHaveLength(1);
    expect(sent.ends().map((end) => [end.path, end.body])).toEqual([
      [
        "/api/appointments/appt-30/end",
        expect.objectContaining({ noteTemplateId: "template-7", durationSec: expect.any(Number) }),
      ],
    ]);
    expect(kelmOf("appt-31").length).toBeGreaterThan(0);
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith("An unfinished appointment was saved", expect.anything());
    expect(vi.mocked(toast.error)).not.toHaveBeenCalled();
    // Said once in a run of the page.
    expect(vi.mocked(toast).mock.calls).toHaveLength(1);
    asA.unmount();
  });

  it("a keeping begun before the user is known records the account as soon as it is", async () => {
    const kept = await load();
    const signIn = await signedIn();
    const files = new MemoryFiles();
    const account = async () => JSON.parse(await files.readText("recordings/appt-33/meta.json")).account;
    const keeper = kept.keepRecording("appt-33", "template-7", files.kelm())!;
    keeper.slice(new Blob([takes[0]!]), 1, "audio/webm;codecs=opus");
    await keeper.settled();
    expect(await account()).toBeUndefined();
    signIn("dentist-a");
    await keeper.settled();
    expect(await account()).toBe("dentist-a");
    // The account that kept it stays its owner whoever signs in after.
    signIn(null);
    signIn("dentist-b");
    keeper.done("uploaded");
    await keeper.settled();
    expect(JSON.parse(await files.readText("recordings/appt-33/meta.json"))).toMatchObject({
      account: "dentist-a",
      appointmentId: "appt-33",
      mimeType: "audio/webm;codecs=opus",
      noteTemplateId: "template-7",
      uploaded: true,
      ended: false,
      cut: false,
    });
    keeper.discard();
  });

  it("a Discard still on screen from before a sign-out removes nothing of another user's", async () => {
    const kept = await load();
    const signIn = await signedIn();
    const files = new MemoryFiles();
    signIn("dentist-a");
    await leftover(kept, files, "appt-34", null);
    signIn(null);
    signIn("dentist-b");
    await kept.discardKept("appt-34", files);
    expect(files.files.size).toBeGreaterThan(0);
    signIn("dentist-a");
    await kept.discardKept("appt-34", files);
    expect(files.files.size).toBe(0);
  });
});
