// A recording made of takes (a pause, a resume, a phone's new recording each start a new
// recorder, and so a new WebM file) plays every take: Chromium records two takes on its
// fake microphone, they are joined, and Chromium decodes and plays the result.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { joinWebmTakes } from "../../src/speech/webmJoin";
import { fakeMicrophoneArgs, launchBrowser, serveStatic, type StaticServer } from "./support";
import { spokenWav } from "./voice";

let browser: Browser;
let site: StaticServer;
let page: Page;

beforeAll(async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "kelm-takes-"));
  writeFileSync(path.join(folder, "index.html"), "<!doctype html><title>takes</title>");
  const wav = spokenWav("Upper right one. Pocket depths three two three.");
  [browser, site] = await Promise.all([launchBrowser(fakeMicrophoneArgs(wav)), serveStatic(folder)]);
  page = await (await browser.newContext()).newPage();
  await page.goto(`${site.url}/index.html`);
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});

/** Records one take in 250 ms slices, as the capture does, until `ms` of audio are recorded. */
const recordTake = (ms: number) =>
  page.evaluate(async (length) => {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const recorder = new MediaRecorder(stream, { mimeType: "audio/webm;codecs=opus" });
    const chunks: Blob[] = [];
    recorder.ondataavailable = (event) => event.data.size > 0 && chunks.push(event.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    recorder.start(250);
    await new Promise((resolve) => setTimeout(resolve, length));
    recorder.stop();
    await stopped;
    for (const track of stream.getTracks()) track.stop();
    return [...new Uint8Array(await new Blob(chunks).arrayBuffer())];
  }, ms);

/** The decoded length in seconds, or null when Chromium cannot decode the bytes. */
const decodedSeconds = (bytes: number[]) =>
  page.evaluate(async (data) => {
    const context = new OfflineAudioContext(1, 48_000, 48_000);
    const audio = await context.decodeAudioData(new Uint8Array(data).buffer).catch(() => null);
    return audio ? audio.duration : null;
  }, bytes);

/** Plays the bytes in an audio element to their end: the length it showed and where it ended. */
const played = (bytes: number[]) =>
  page.evaluate(async (data) => {
    const audio = new Audio(URL.createObjectURL(new Blob([new Uint8Array(data)], { type: "audio/webm" })));
    audio.muted = true;
    await new Promise((resolve, reject) => {
      audio.onloadedmetadata = resolve;
      audio.onerror = reject;
    });
    const duration = audio.duration;
    audio.playbackRate = 2;
    const ended = new Promise((resolve) => (audio.onended = resolve));
    await audio.play();
    await ended;
    return { duration, endedAt: audio.currentTime };
  }, bytes);

describe("a recording made of takes", { timeout: 120_000 }, () => {
  it("decodes to the length of both takes, shows it, and plays to its end", async () => {
    const first = await recordTake(1500);
    const second = await recordTake(2200);
    const [one, two] = [await decodedSeconds(first), await decodedSeconds(second)];
    expect(one).toBeGreaterThan(1);
    expect(two).toBeGreaterThan(1.5);

    const joined = joinWebmTakes([Uint8Array.from(first), Uint8Array.from(second)]);
    expect(joined).not.toBeNull();
    const bytes = [...joined!.bytes];
    const decoded = await decodedSeconds(bytes);
    expect(decoded).toBeGreaterThan(one! + two! - 0.3);
    expect(decoded).toBeLessThan(one! + two! + 0.3);
    expect(joined!.durationMs / 1000).toBeCloseTo(decoded!, 0);

    // The player knows the length from the file and plays through both takes; put end to
    // end, the same takes stop short.
    const joinedPlay = await played(bytes);
    expect(joinedPlay.duration).toBeGreaterThan(one! + two! - 0.3);
    expect(joinedPlay.endedAt).toBeGreaterThan(one! + two! - 0.3);
    const byteJoined = await played([...first, ...second]);
    expect(byteJoined.endedAt).toBeLessThan(one! + two! - 0.5);
  });
});
