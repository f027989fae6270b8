// The stand-ins' runner says it is ready only once what it planted is saved: a caller that
// stops it as soon as it has the addresses finds the planted user at the next start. What the
// demo shows of it: a new account's note, and the web site its page settings lead to.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { cutUpload } from "../standins/cut-upload.mjs";

const SERVE = join(__dirname, "..", "standins", "serve.mjs");

/** Starts the runner, stops it with SIGTERM the moment its addresses are printed, and answers its exit code. */
function startAndStopAtOnce(stateFile: string): Promise<number | null> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [SERVE, "--state", stateFile, "--user", "ana@clinic.co"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk: string) => {
      out += chunk;
      if (out.includes('"pageSettings"')) child.kill("SIGTERM");
    });
    child.on("error", reject);
    child.on("exit", (code) => resolve(code));
  });
}

describe("the stand-ins' runner", () => {
  it("keeps the planted user when it is stopped as soon as it prints its addresses", async () => {
    const folders = Array.from({ length: 4 }, () => mkdtempSync(join(tmpdir(), "kelm-serve-")));
    try {
      const codes = await Promise.all(folders.map((folder) => startAndStopAtOnce(join(folder, "state.json"))));
      expect(codes).toEqual([0, 0, 0, 0]);
      for (const folder of folders) {
        const state = readFileSync(join(folder, "state.json"), "utf8");
        expect(state).toContain("ana@clinic.co");
      }
    } finally {
      for (const folder of folders) rmSync(folder, { recursive: true, force: true });
    }
  });
});

/**
 * The runner as the demo starts it, until `stop`; `line` waits for its first output line that
 * holds `text`; `running` says whether it still runs.
 */
function startRunner(extra: string[] = [], env: Record<string, string> = {}) {
  const child: ChildProcess = spawn(process.execPath, [SERVE, "--until-stdin-ends", ...extra], {
    stdio: ["pipe", "pipe", "ignore"],
    env: { ...process.env, ...env },
  });
  const lines: string[] = [];
  const waiting: (() => void)[] = [];
  let rest = "";
  child.stdout!.setEncoding("utf8");
  child.stdout!.on("data", (chunk: string) => {
    const parts = (rest + chunk).split("\n");
    rest = parts.pop()!;
    lines.push(...parts);
    waiting.splice(0).forEach((wake) => wake());
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    async line(text: string): Promise<Record<string, any>> {
      for (;;) {
        const found = lines.find((line) => line.includes(text));
        if (found) return JSON.parse(found);
        if (child.exitCode !== null) throw new Error(`the runner ended without printing ${text}`);
        await new Promise<void>((wake) => waiting.push(wake));
      }
    },
    running: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      child.stdin!.end();
      await exited;
    },
  };
}

describe("the stand-ins the demo runs", () => {
  it(`write a new account's note for its "Clinical note" under that template's sections`, async () => {
    const runner = startRunner();
    try {
      const { pageSettings } = await runner.line('"pageSettings"');
      const api = `${pageSettings.apiOrigin}/api`;
      const email = "new.dentist@clinic.co";
      const post = (path: string, body: unknown, token?: string) =>
        fetch(`${api}${path}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
          body: JSON.stringify(body),
        });
      expect((await post("/auth/send-login", { email, relaySessionId: "r1" })).status).toBe(200);
      // The mailed link's token, as the page receives it from the relay.
      const { mail } = await runner.line('"mail"');
      const loginToken = decodeURIComponent(new URL(mail.link).pathname.split("/").pop()!);
      const { accessToken } = await (await post("/auth/login", { token: loginToken })).json();
      const get = async (path: string) =>
        (await fetch(`${api}${path}`, { headers: { Authorization: `Bearer ${accessToken}` } })).json();

      // The account's one template, its default, as the template editor shows it.
      const { items } = await get("/note-templates");
      expect(items).toMatchObject([{ name: "Clinical note", isDefault: true }]);
      expect(items[0].body).toBe("## Findings\n\n## Treatment\n\n## Plan\n");

      const { appointmentId } = await (await post("/appointments", {}, accessToken)).json();
      const transcript = "Upper buccal, seventeen to twenty-seven, three two three on each tooth.";
      const end = await post(
        `/appointments/${appointmentId}/end`,
        { transcript, noteTemplateId: items[0].id },
        accessToken,
      );
      expect(end.status).toBe(200);
      const appointment = await get(`/appointments/${appointmentId}`);
      expect(appointment.notesStatus).toBe("ready");
      const note = await (await fetch(appointment.noteUrl)).text();
      expect(note).toBe(
        `## Findings\n\n${transcript}\n\n## Treatment\n\nNothing dictated for this section.\n\n` +
          "## Plan\n\nNothing dictated for this section.\n",
      );
    } finally {
      await runner.stop();
    }
  });

  it("keep running, every one of them, after an upload to the slowed store is cut mid-body", async () => {
    const runner = startRunner([], { KELM_STANDIN_STORE_BPS: "500000" });
    try {
      const { store, cloud, relay } = await runner.line('"pageSettings"');
      const cuts = [64 * 1024, 0].map((sent) =>
        cutUpload(`${store}/kelm-bucket/appointments/a1/r.webm?X-Amz-Signature=x`, { size: 4 << 20, sent }),
      );
      await Promise.all(cuts);
      // Asked after the cuts reached them: each answers as ever.
      expect((await fetch(`${cloud}/health`)).status).toBe(200);
      expect((await fetch(`${relay}/api/sessions`, { method: "POST" })).status).toBe(200);
      const missing = await fetch(`${store}/nowhere/x`);
      expect([missing.status, await missing.text()]).toEqual([
        404,
        expect.stringContaining("<Code>NoSuchBucket</Code>"),
      ]);
      expect(runner.running()).toBe(true);
    } finally {
      await runner.stop();
    }
  });

  it.each([
    [
      "KELM_STANDIN_STORE_BPS is not a rate",
      "KELM_STANDIN_STORE_BPS",
      "half a megabit",
      'stand-ins: KELM_STANDIN_STORE_BPS is "half a megabit": give the object store\'s reading speed as a whole number of bits per second above 0 (500000 for 0.5 Mbit/s), or leave it unset for full speed.\n',
    ],
    [
      "KELM_STANDIN_STORE_STOP is not a stop",
      "KELM_STANDIN_STORE_STOP",
      "6 MB for a minute",
      'stand-ins: KELM_STANDIN_STORE_STOP is "6 MB for a minute": give the bytes of each upload after which the object store stops reading and the seconds it stops for, as two whole numbers above 0 (6000000:60 stops for a minute after 6 MB), or leave it unset for no stop.\n',
    ],
  ])("stop at once with a clear error, and print no addresses, when %s", async (_, setting, value, said) => {
    const child = spawn(process.execPath, [SERVE, "--until-stdin-ends"], {
      stdio: ["pipe", "pipe", "pipe"],
      env: { ...process.env, [setting]: value },
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stderr.on("data", (chunk) => (err += chunk));
    const code = await new Promise((resolve) => child.on("exit", resolve));
    expect(code).toBe(2);
    expect(out).toBe("");
    expect(err).toBe(said);
  });

  it("serve the web site's Terms and Privacy pages where the page settings put its origin", async () => {
    const runner = startRunner();
    try {
      const { pageSettings } = await runner.line('"pageSettings"');
      expect(pageSettings.websiteOrigin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      for (const [path, title] of [
        ["/terms", "Terms"],
        ["/privacy-policy", "Privacy Policy"],
      ]) {
        const page = await fetch(`${pageSettings.websiteOrigin}${path}`);
        expect(page.status).toBe(200);
        expect(page.headers.get("content-type")).toMatch(/^text\/html/);
        expect(await page.text()).toContain(`<title>Kelm ${title}</title>`);
      }
    } finally {
      await runner.stop();
    }
  });

  // WebKitGTK's recorder on a busy machine sends its audio in fewer, longer slices than asked.
  it("answer the dictation by the audio's own time, however few slices carry it", async () => {
    const recording = readFileSync(join(__dirname, "..", "..", "..", "tests", "e2e", "desktop", "lengthless.mp4"));
    const runner = startRunner(["--speech-key", "sk", "--model-key", "mk"]);
    try {
      const { speech } = await runner.line('"pageSettings"');
      const query = new URLSearchParams({
        model: "nova-3-medical",
        language: "en-NZ",
        interim_results: "true",
        smart_format: "true",
        endpointing: "300",
        vad_events: "true",
        filler_words: "false",
      });
      const heard = async (slices: number) => {
        const ws = new WebSocket(`${speech.replace(/^http/, "ws")}/v1/listen?${query}`, ["token", "sk"]);
        const finals: string[] = [];
        ws.on("message", (data) => {
          const result = JSON.parse(String(data));
          if (result.is_final) finals.push(result.channel.alternatives[0].transcript);
        });
        await new Promise((resolve, reject) => ws.on("open", resolve).on("error", reject));
        const size = Math.ceil(recording.length / slices);
        for (let at = 0; at < recording.length; at += size) ws.send(recording.subarray(at, at + size));
        // Its own report of the session, once it has taken every byte.
        let session;
        do {
          await new Promise((resolve) => setTimeout(resolve, 20));
          const { sessions } = await (await fetch(`${speech}/control/sessions`)).json();
          session = sessions.at(-1);
        } while (session.bytes < recording.length);
        await new Promise((resolve) => setTimeout(resolve, 50));
        ws.close();
        return { finals, session };
      };
      // 16.88 s of audio: the greeting at 4 s, the dictation at 8, 12 and 16 s.
      const dictation = "Upper buccal, seventeen to twenty-seven, three two three on each tooth.";
      const expected = ["Good morning.", dictation, dictation, dictation];
      for (const slices of [4, 68]) {
        const { finals, session } = await heard(slices);
        expect({ slices, finals }).toEqual({ slices, finals: expected });
        expect(session.audioSeconds).toBeCloseTo(16.88, 1);
        expect(session.answered.map((answer: { audioSeconds: number }) => Math.floor(answer.audioSeconds / 4))).toEqual(
          [1, 2, 3, 4],
        );
      }
    } finally {
      await runner.stop();
    }
  });
});
