// Browser-test tooling for voice: a spoken WAV made at test time (espeak-ng, then sox to
// what Chromium's fake capture plays), and a page signed in against the stand-ins with
// the speech stand-in as its speech service.

import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { startStandIns } from "../standins/cloud.mjs";
import { startSpeech } from "../standins/speech.mjs";
import { HARNESS, TestHost, serveStatic, waitFor, type StaticServer } from "./support";

/** Speaks the words into a 48 kHz mono WAV file in a fresh temporary folder. */
export function spokenWav(words: string): string {
  const folder = mkdtempSync(path.join(tmpdir(), "kelm-voice-"));
  const spoken = path.join(folder, "spoken.wav");
  const wav = path.join(folder, "microphone.wav");
  execFileSync("espeak-ng", ["-s", "150", "-w", spoken, words]);
  execFileSync("sox", [spoken, "-r", "48000", "-c", "1", "-b", "16", wav, "pad", "0.2", "0.5"]);
  return wav;
}

/** Words as the speech service times them, a millisecond apart from `from` (seconds into the audio). */
export function timedWords(words: string[], from: number) {
  return words.map((word, i) => ({ word, start: from + i * 0.001, end: from + i * 0.001 + 0.0005 }));
}

export const SPEECH_KEY = "speech-key-7f3a9c";

export type StandIns = Awaited<ReturnType<typeof startStandIns>>;
export type Speech = Awaited<ReturnType<typeof startSpeech>>;

export interface VoiceRig {
  standIns: StandIns;
  speech: Speech;
  site: StaticServer;
  close(): Promise<void>;
}

export async function startVoiceRig(): Promise<VoiceRig> {
  const [standIns, speech, site] = await Promise.all([
    startStandIns(),
    startSpeech({ key: SPEECH_KEY }),
    serveStatic(HARNESS),
  ]);
  return {
    standIns,
    speech,
    site,
    close: async () => {
      await Promise.all([standIns.close(), speech.close(), site.close()]);
    },
  };
}

export type SpeechStream = Awaited<ReturnType<Speech["current"]>>;

/** Does what opens a new speech stream (a start, a resume, a phone's new recording); that stream. */
export async function newSpeechStream(rig: VoiceRig, act: () => Promise<unknown>): Promise<SpeechStream> {
  const before = rig.speech.sessions.size;
  await act();
  await waitFor(
    () => rig.speech.sessions.size,
    (count) => count > before,
    45_000,
  );
  return rig.speech.current();
}

export interface SessionPageHandle {
  context: BrowserContext;
  page: Page;
  host: TestHost;
  appointmentId: string;
  user: { id: string };
}

/** A signed-in user with note templates, on the harness's session page. */
export async function openSessionPage(
  browser: Browser,
  rig: VoiceRig,
  {
    templates = [{ name: "Check-up", isDefault: true }],
    ...page
  }: { templates?: { name: string; isDefault: boolean }[] } & PageOptions = {},
): Promise<SessionPageHandle> {
  const { cloud } = rig.standIns;
  const user = cloud.addUser({ email: `dentist-${Date.now()}-${Math.random()}@clinic.co`, firstName: "Ana" });
  for (const template of templates) cloud.addTemplate(user.id, { ...template, body: "## Notes\n" });
  const appointmentId = await createAppointment(rig, user.id);
  const opened = await openHarnessPage(
    browser,
    rig,
    user.id,
    `?appointment=${encodeURIComponent(appointmentId)}#session`,
    new TestHost(),
    page,
  );
  return { ...opened, appointmentId, user };
}

export interface PageOptions {
  viewport?: { width: number; height: number };
  /** Runs on the new context before the page loads (init scripts, routes). */
  beforeLoad?: (context: BrowserContext) => Promise<unknown>;
}

/** A harness page (its query and hash) signed in as the user, with the speech stand-in's key. */
export async function openHarnessPage(
  browser: Browser,
  rig: VoiceRig,
  userId: string,
  at: string,
  host: TestHost,
  { viewport = { width: 1080, height: 750 }, beforeLoad }: PageOptions = {},
) {
  const tokens = rig.standIns.cloud.issueTokens(userId);
  const context = await browser.newContext({ viewport });
  host.handle("get_deepgram_key", () => SPEECH_KEY);
  await host.attach(context, { ...rig.standIns.pageSettings, speechOrigin: rig.speech.url });
  await context.addInitScript((stored) => {
    localStorage.setItem("kelm_access_token", stored.accessToken);
    localStorage.setItem("kelm_refresh_token", stored.refreshToken);
  }, tokens);
  await beforeLoad?.(context);
  const page = await context.newPage();
  await page.goto(`${rig.site.url}/index.html${at}`);
  return { context, page, host };
}

async function createAppointment(rig: VoiceRig, userId: string): Promise<string> {
  const { accessToken } = rig.standIns.cloud.issueTokens(userId);
  const answer = await fetch(`${rig.standIns.cloud.apiBase}/appointments`, {
    method: "POST",
    headers: { Authorization: `Bearer ${accessToken}`, "Content-Type": "application/json" },
    body: "{}",
  });
  const body = (await answer.json()) as { appointmentId?: string; id?: string };
  const id = body.appointmentId ?? body.id;
  if (!id) throw new Error(`cloud stand-in made no appointment: ${JSON.stringify(body)}`);
  return id;
}

/** The peak level of each tenth of a second of the recording handed over at the end, decoded. */
export const recordingPeaks = (page: Page): Promise<number[]> =>
  page.evaluate(async () => {
    const blob = window.__session.recordings.at(-1);
    if (!blob) return [];
    const audio = await new OfflineAudioContext(1, 48_000, 48_000).decodeAudioData(await blob.arrayBuffer());
    const samples = audio.getChannelData(0);
    const step = audio.sampleRate / 10;
    const peaks: number[] = [];
    for (let at = 0; at + step <= samples.length; at += step) {
      peaks.push(samples.subarray(at, at + step).reduce((peak, sample) => Math.max(peak, Math.abs(sample)), 0));
    }
    return peaks;
  });
/**
 * The phone's page: joins the relay session as role=phone and can record in 250 ms slices.
 * `stopAnnouncedAfterMs`: how long after its recorder stopped a recording phone says so.
 */
export async function openPhone(
  phoneBrowser: Browser,
  rig: VoiceRig,
  sessionId: string,
  { stopAnnouncedAfterMs = 0 } = {},
): Promise<Page> {
  const page = await (await phoneBrowser.newContext()).newPage();
  await page.goto(`${rig.standIns.cloud.url}/health`);
  const address = `${rig.standIns.relay.url.replace(/^http/, "ws")}/ws?session=${sessionId}&role=phone`;
  await page.evaluate(
    async ({ url, stopAnnouncedAfterMs }) => {
      let ws: WebSocket;
      let recorder: MediaRecorder | null = null;
      const obey = (event: MessageEvent) => {
        if (typeof event.data !== "string") return;
        const type = JSON.parse(event.data).type;
        const phone = (window as unknown as PhoneWindow).phone;
        if (type === "desktop:recording:stop" && recorder?.state === "recording") recorder.stop();
        if (type === "desktop:recording:start" && recorder?.state !== "recording") phone.startAtOnce();
      };
      const join = async () => {
        ws = new WebSocket(url);
        ws.addEventListener("message", obey);
        await new Promise((resolve, reject) => {
          ws.onopen = resolve;
          ws.onerror = reject;
        });
      };
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      Object.assign(window, {
        phone: {
          stopsAnnounced: 0,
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
          // As a phone app does: it records as soon as it starts, and obeys the desktop's stop
          // and start (its stop is announced once its last slice has gone).
          startAtOnce: () => {
            const own = new MediaRecorder(stream, { mimeType: "audio/webm;codecs=opus" });
            recorder = own;
            own.ondataavailable = (event) => {
              if (event.data.size > 0 && ws.readyState === WebSocket.OPEN) ws.send(event.data);
            };
            own.onstop = () =>
              setTimeout(() => {
                ws.send(JSON.stringify({ type: "phone:recording:stop" }));
                (window as unknown as PhoneWindow).phone.stopsAnnounced += 1;
              }, stopAnnouncedAfterMs);
            own.start(250);
            ws.send(JSON.stringify({ type: "phone:recording:start" }));
          },
          // The phone's network goes: its recording ends with nothing more sent.
          drop: () => {
            if (recorder) recorder.onstop = recorder.ondataavailable = null;
            recorder?.stop();
            ws.close();
          },
          rejoin: join,
        },
      });
      // Ready for the desktop's commands before it hears of the phone.
      await join();
    },
    { url: address, stopAnnouncedAfterMs },
  );
  return page;
}

export type PhoneWindow = {
  phone: {
    stopsAnnounced: number;
    announceStart(): void;
    record(): void;
    stop(): void;
    startAtOnce(): void;
    drop(): void;
    rejoin(): Promise<void>;
  };
};
