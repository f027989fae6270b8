// A long recording on a slow line: the built page against the stand-ins, their object store
// slowed with KELM_STANDIN_STORE_BPS as `scripts/run` slows it. A Kelm that ended during an
// appointment left its recording of some MiB and its transcript kept in the data folder; the next
// start sends the recording whole, in more time than a bound on an upload's whole time once
// allowed, and the appointment gets its note. An upload cut mid-body meanwhile leaves the
// stand-ins running; a line that stops for a minute and then goes on does not cut the upload.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { DIST, TestHost, screenshotPath, waitFor } from "./support";
import { cutUpload } from "../standins/cut-upload.mjs";
import { openApp, useAppRig, type AppRig, type OpenedPage, type StandInUser } from "./app-support";

const MiB = 1024 * 1024;

/**
 * The stand-ins with their object store set as `scripts/run` sets it from these settings: they
 * are set for the rig's start only, as the store reads them when it starts.
 */
function rigWithStore(settings: Record<string, string>): AppRig {
  const before = Object.fromEntries(Object.keys(settings).map((name) => [name, process.env[name]]));
  beforeAll(() => {
    Object.assign(process.env, settings);
  });
  const rig = useAppRig(DIST);
  beforeAll(() => {
    for (const [name, value] of Object.entries(before)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  });
  return rig;
}

const scratch = mkdtempSync(path.join(tmpdir(), "kelm-slow-line-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/**
 * What a dentist recorded: `seconds` of 128 kbit/s Opus (about 4 MiB for four and a half
 * minutes), as a recorder writes it while it records (WebM with no length or index). Made with
 * ffmpeg.
 */
function recordedWebm(seconds: number): Buffer {
  const file = path.join(scratch, `recorded-${seconds}.webm`);
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    `anoisesrc=d=${seconds}:c=pink:r=48000:a=0.3`,
    "-ac",
    "2",
    "-c:a",
    "libopus",
    "-b:a",
    "128k",
    "-vbr",
    "off",
    "-live",
    "1",
    "-f",
    "webm",
    file,
  ]);
  return readFileSync(file);
}

/** The audio a WebM file holds, packet by packet (time, length, digest), whatever its header says. */
function audioPackets(bytes: Buffer): string[] {
  const file = path.join(scratch, `packets-${Date.now()}-${Math.random()}.webm`);
  writeFileSync(file, bytes);
  const listed = execFileSync(
    "ffmpeg",
    ["-v", "error", "-i", file, "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"],
    {
      encoding: "utf8",
      maxBuffer: 64 * MiB,
    },
  );
  return listed.split("\n").filter((line) => /^\d/.test(line));
}

/**
 * The program's data folder as the shell's file access serves it to the page, in memory: it
 * outlives the page, as the folder outlives a Kelm that ends.
 */
class DataFolder {
  readonly files = new Map<string, Uint8Array>();
  readonly folders = new Set<string>();

  private static clean(path: unknown): string {
    return String(path).replace(/\/+$/, "");
  }

  private within(folder: string): string[] {
    return [...this.files.keys()].filter((file) => file.startsWith(`${folder}/`));
  }

  private makeFolders(folder: string): void {
    let at = "";
    for (const part of folder.split("/")) {
      at = at ? `${at}/${part}` : part;
      this.folders.add(at);
    }
  }

  write(path: string, bytes: Uint8Array): void {
    this.makeFolders(path.split("/").slice(0, -1).join("/"));
    this.files.set(path, bytes);
  }

  /** The paths under `folder`, files and folders. */
  list(folder: string): string[] {
    return [...this.folders, ...this.files.keys()].filter((entry) => entry.startsWith(`${folder}/`)).sort();
  }

  serve(host: TestHost): TestHost {
    const clean = DataFolder.clean;
    const missing = (path: string) => new Error(`No such file or directory (os error 2): ${path}`);
    const read = (path: string) => {
      const bytes = this.files.get(path);
      if (!bytes) throw missing(path);
      return bytes;
    };
    return host
      .handle("plugin:fs|exists", ({ path }) => this.files.has(clean(path)) || this.folders.has(clean(path)))
      .handle("plugin:fs|mkdir", ({ path }) => {
        this.makeFolders(clean(path));
        return null;
      })
      .handle("plugin:fs|write_file", ({ path, data, options }) => {
        const at = clean(path);
        const bytes = Uint8Array.from(data as number[]);
        const append = (options as { append?: boolean } | undefined)?.append === true;
        const before = append ? (this.files.get(at) ?? new Uint8Array()) : new Uint8Array();
        this.write(at, Buffer.concat([before, bytes]));
        return null;
      })
      .handle("plugin:fs|write_text_file", ({ path, data }) => {
        this.write(clean(path), new TextEncoder().encode(String(data)));
        return null;
      })
      .handle("plugin:fs|read_file", ({ path }) => [...read(clean(path))])
      .handle("plugin:fs|read_text_file", ({ path }) => new TextDecoder().decode(read(clean(path))))
      .handle("plugin:fs|read_dir", ({ path }) => {
        const folder = clean(path);
        if (!this.folders.has(folder)) throw missing(folder);
        const names = new Map<string, boolean>();
        for (const entry of this.list(folder)) {
          const [name, ...deeper] = entry.slice(folder.length + 1).split("/");
          names.set(name!, (names.get(name!) ?? false) || deeper.length > 0 || this.folders.has(entry));
        }
        return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false }));
      })
      .handle("plugin:fs|size", ({ path }) => {
        const at = clean(path);
        if (this.files.has(at)) return this.files.get(at)!.length;
        if (!this.folders.has(at)) throw missing(at);
        return this.within(at).reduce((sum, file) => sum + this.files.get(file)!.length, 0);
      })
      .handle("plugin:fs|remove", ({ path }) => {
        const at = clean(path);
        if (!this.files.delete(at) && !this.folders.has(at)) throw missing(at);
        for (const entry of this.list(at)) {
          this.files.delete(entry);
          this.folders.delete(entry);
        }
        this.folders.delete(at);
        return null;
      });
  }
}

/** What the page says in its toasts: the titles and descriptions shown now. */
const toasts = (page: Page) => page.locator("[data-sonner-toast]").allInnerTexts();

/** An appointment a Kelm that ended during it left kept, and what the page that sends it shows. */
interface Kept {
  user: StandInUser;
  template: { id: string };
  appointment: { id: string };
  transcript: string;
  data: DataFolder;
}

/**
 * The keeping of a Kelm that ended during an appointment: the recording in the pieces it wrote
 * as it recorded, the transcript as the screen last showed it.
 */
function keptAppointment(rig: AppRig, recorded: Buffer): Kept {
  const { cloud } = rig.standIns;
  const transcript = "Upper right first molar, pocket depths four three four. Recall in six months.";
  const user = cloud.addUser({
    email: `slow-line-${Date.now()}@clinic.co`,
    firstName: "Ana",
    lastName: "Ruiz",
    memberships: [
      { role: "Dentist", clinicId: "c1", companyName: "Smile Dental", pmsSystem: "Exact", pmsUsername: null },
    ],
  }) as StandInUser;
  const template = cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" }) as {
    id: string;
  };
  const appointment = cloud.addAppointment(user.id, { patientName: "Ana Ruiz" }) as { id: string };
  const data = new DataFolder();
  const folder = `recordings/${appointment.id}`;
  data.write(
    `${folder}/meta.json`,
    new TextEncoder().encode(
      JSON.stringify({
        appointmentId: appointment.id,
        mimeType: "audio/webm;codecs=opus",
        noteTemplateId: template.id,
        uploaded: false,
        ended: false,
        cut: false,
        account: user.id,
      }),
    ),
  );
  data.write(`${folder}/transcript.txt`, new TextEncoder().encode(transcript));
  const piece = 512 * 1024;
  for (let at = 0, n = 1; at < recorded.length; at += piece, n += 1) {
    data.write(`${folder}/take-0001-${String(n).padStart(4, "0")}`, recorded.subarray(at, at + piece));
  }
  return { user, template, appointment, transcript, data };
}

/** The store's readings of the uploads to the appointment's folder, and what it holds there. */
function storeOf(rig: AppRig, { appointment }: Kept) {
  const { store } = rig.standIns;
  return {
    uploads: () => store.bodies.filter((body) => body.method === "PUT" && body.path.includes(appointment.id)),
    recordings: () => [...store.objects.entries()].filter(([key]) => key.startsWith(`appointments/${appointment.id}/`)),
  };
}

/** Waits for the page to say the kept appointment was sent; gives what its toasts then said. */
async function saidSent(page: Page, logged: string[], uploads: () => unknown, timeoutMs: number) {
  const sent = page.locator("[data-sonner-toast]", { hasText: "An unfinished appointment was saved" });
  const finished = await waitFor(
    async () => ({ sent: await sent.count(), toasts: await toasts(page), console: logged.slice(-5) }),
    (seen) => seen.sent > 0,
    timeoutMs,
  ).catch((failure: Error) => {
    throw new Error(`${failure.message}; the store read ${JSON.stringify(uploads())}`);
  });
  expect(finished.toasts.join("\n")).toContain("Its recording and transcript were kept, and its note is being made.");
  return finished;
}

/**
 * One recording stored: what was recorded, packet for packet, read whole in one upload; one end
 * with the transcript as dictated, one note written of it, and nothing left kept.
 */
function expectSentOnce(
  rig: AppRig,
  kept: Kept,
  recorded: Buffer,
  uploads: { path: string; state: string; bytes: number }[],
) {
  const { cloud, store } = rig.standIns;
  const { appointment, template, transcript, data } = kept;
  const stored = storeOf(rig, kept).recordings();
  expect(stored).toHaveLength(1);
  expect(audioPackets(stored[0]![1].body)).toEqual(audioPackets(recorded));
  expect(uploads.map((upload) => upload.state)).toEqual(["read"]);
  expect(uploads[0]!.bytes).toBe(stored[0]![1].body.length);
  const ends = cloud.requestsTo("POST", `/api/appointments/${appointment.id}/end`);
  expect(ends).toHaveLength(1);
  expect(ends[0]!.json).toMatchObject({ transcript, noteTemplateId: template.id });
  const notes = [...store.objects.keys()].filter((key) => key.startsWith(`notes/${appointment.id}`));
  expect(notes).toHaveLength(1);
  expect(store.objects.get(notes[0]!)!.body.toString()).toContain(transcript);
  expect(data.list("recordings")).toEqual([]);
}

describe("a kept recording of 4 MiB on a line of 0.32 Mbit/s", { timeout: 420_000 }, () => {
  /** The line: 0.32 Mbit/s, a poor rural or shared uplink. */
  const LINE_BPS = 320_000;
  const rig = rigWithStore({ KELM_STANDIN_STORE_BPS: String(LINE_BPS), KELM_STANDIN_STORE_STOP: "" });

  it("is sent whole by the next start, beside an upload cut mid-body, and the appointment gets one recording and one note", async () => {
    const { cloud, store } = rig.standIns;
    expect(store.bitsPerSecond).toBe(LINE_BPS);
    const recorded = recordedWebm(262);
    const kept = keptAppointment(rig, recorded);
    const { appointment } = kept;
    const { uploads: uploadsOf } = storeOf(rig, kept);
    let opened: OpenedPage | undefined;
    try {
      // The next start finds the appointment and sends its recording.
      opened = await openApp(rig, { as: kept.user, host: kept.data.serve(new TestHost()) });
      const { page } = opened;
      const logged: string[] = [];
      page.on("console", (message) => logged.push(message.text()));
      await page.waitForSelector("[data-screen=home]");
      await waitFor(
        () => uploadsOf()[0]?.bytes ?? 0,
        (bytes) => bytes > 0,
        90_000,
      );

      // Meanwhile an upload of the same appointment's recording is cut mid-body, as one from a
      // Kelm closed on a slow line is: nothing of it is kept, and every stand-in still answers.
      const cutKey = `appointments/${appointment.id}/cut.webm`;
      await cutUpload(store.presignPut(cutKey, "audio/webm"), {
        size: recorded.length,
        sent: 256 * 1024,
        readyToCut: () =>
          waitFor(
            () => uploadsOf().find((upload) => upload.path.endsWith("/cut.webm"))?.bytes ?? 0,
            (bytes) => bytes > 0,
          ),
      });
      const cut = await waitFor(
        () => uploadsOf().find((upload) => upload.path.endsWith("/cut.webm"))!,
        (upload) => upload.state !== "reading",
      );
      expect(cut.state).toBe("cut");
      expect(store.objects.has(cutKey)).toBe(false);
      expect((await fetch(`${cloud.url}/health`)).status).toBe(200);
      expect((await fetch(`${rig.standIns.relay.url}/api/sessions`, { method: "POST" })).status).toBe(200);
      expect((await fetch(store.presignGet(cutKey))).status).toBe(404);
      expect(uploadsOf()[0]!.state).toBe("reading");

      // The page's upload goes on at the line's pace until the whole recording is through.
      await saidSent(page, logged, uploadsOf, 330_000);
      await page.screenshot({ path: screenshotPath("slow-line-sent") });

      // Read by the store at the line's pace for longer than 30 s and 10 s for each MiB, the
      // bound a whole upload once had.
      const sending = uploadsOf().filter((upload) => !upload.path.endsWith("/cut.webm"));
      expect(sending[0]!.pausedMs).toBeGreaterThan(30_000 + (10_000 * recorded.length) / MiB);
      expectSentOnce(rig, kept, recorded, sending);
    } finally {
      await opened?.context.close();
    }
  });
});

describe(
  "a kept recording of 11 MB on a line of 0.5 Mbit/s that stops for a minute after 6 MB",
  { timeout: 480_000 },
  () => {
    const rig = rigWithStore({ KELM_STANDIN_STORE_BPS: "500000", KELM_STANDIN_STORE_STOP: "6000000:60" });

    it("is sent whole in one upload, and the appointment gets one recording and one note", async () => {
      const { store } = rig.standIns;
      expect([store.bitsPerSecond, store.stop]).toEqual([500_000, { afterBytes: 6_000_000, ms: 60_000 }]);
      // 11 MB: the loopback's buffers hold some 4.2 MB of the upload beyond what the store has
      // read, so the page has about 0.9 MB still to hand over when the store stops at 6 MB.
      const recorded = recordedWebm(680);
      const kept = keptAppointment(rig, recorded);
      const { uploads } = storeOf(rig, kept);
      let opened: OpenedPage | undefined;
      try {
        opened = await openApp(rig, {
          as: kept.user,
          host: kept.data.serve(new TestHost()),
          // The page's own record of its upload's progress, as its engine tells it.
          beforeLoad: (context) =>
            context.addInitScript(() => {
              const told: { loaded: number; total: number }[] = [];
              Object.assign(window, { uploadProgressTold: told });
              const send = XMLHttpRequest.prototype.send;
              XMLHttpRequest.prototype.send = function (this: XMLHttpRequest, body) {
                this.upload.addEventListener("progress", (event) =>
                  told.push({ loaded: event.loaded, total: event.total }),
                );
                return send.call(this, body);
              };
            }),
        });
        const { page } = opened;
        const logged: string[] = [];
        page.on("console", (message) => logged.push(message.text()));
        await page.waitForSelector("[data-screen=home]");

        // While the store reads nothing, the page has bytes left it cannot hand over: what its
        // progress bound must let pass.
        const stopped = await waitFor(
          () => uploads()[0]?.stoppedAt ?? null,
          (at) => at !== null,
          240_000,
        );
        expect(stopped).toBeGreaterThanOrEqual(6_000_000);
        const told = await page.evaluate(
          () => (window as unknown as { uploadProgressTold: { loaded: number; total: number }[] }).uploadProgressTold,
        );
        const last = told.at(-1)!;
        expect(
          last.loaded,
          `the page had handed over all it had when the store stopped at ${stopped} bytes`,
        ).toBeLessThan(last.total);

        await saidSent(page, logged, uploads, 360_000);
        await page.screenshot({ path: screenshotPath("slow-line-stop-sent") });
        expect(uploads()[0]).toMatchObject({ stoppedMs: 60_000 });
        expectSentOnce(rig, kept, recorded, uploads());
      } finally {
        await opened?.context.close();
      }
    });
  },
);
