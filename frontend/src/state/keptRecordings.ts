// An appointment's recording and live transcript, kept on this computer as they are made (in
// the program's data folder, through the shell's file access), so that a Kelm that ends during
// the appointment (log-off, crash, power cut) loses neither. The next start finishes such an
// appointment as its end would have: the recording uploaded, the transcript sent, the note asked
// for. The folder goes once both are done. One appointment's folder:
//   meta.json       {appointmentId, mimeType, noteTemplateId, uploaded, ended, cut, durationMs,
//                   account}: account is the id of the user who kept it; on a computer users share,
//                   only that user's start finishes it
//   transcript.txt  the transcript as the screen last showed it
//   owner.json      the keeping Kelm's stamp, renewed while it runs: another Kelm on the same
//                   data folder leaves a folder whose stamp still changes alone
//   take-TTTT-PPPP  the recording's bytes: take T (each resume is a take), piece P of it

import { invoke } from "@/bridge/bridge";
import { ApiError, queryClient } from "@/cloud/client";
import { appointmentAudioExtension, endAppointment, getAudioUploadUrl, uploadToPresignedUrl } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import { readStorage, writeStorage } from "@/cloud/storage";
import type { UserRecord } from "@/cloud/records";
import { listNoteTemplates } from "@/cloud/templates";
import { errorText } from "@/errors";
import { loadWithRetry } from "@/chunks/retry";
import { endSent, sendingStep, unsentNow, waitsUnsent } from "./sendingAppointments";
import { wait } from "./timing";

export const KEPT_FOLDER = "recordings";
/** What all kept recordings together may take on disk: some hours of Chromium's Opus. */
export const KEEP_LIMIT_BYTES = 256 * 1024 * 1024;
/** A piece file's size: each is read back in one answer of the shell. */
export const PIECE_BYTES = 512 * 1024;
/** How often the transcript is written at most while it changes. */
export const TRANSCRIPT_WRITE_MS = 1000;
export const LOST_RECORDINGS_KEY = "kelm_lost_recordings";
/** Appointments finished from a keeping that holds only part of their recording. */
export const PARTIAL_RECORDINGS_KEY = "kelm_partial_recordings";
/** Keepings a write failed in, noted where a failing data folder cannot stop it. */
export const PARTIAL_KEEPING_KEY = "kelm_partial_keeping";
const LOST_KEPT = 50;
/** How often a keeping Kelm renews its stamp. */
export const OWNER_BEAT_MS = 2000;
/** A stamp older than this is a Kelm's that ended; a younger one is read again after two beats. */
export const OWNER_STALE_MS = 15_000;
/** Waits between the rounds that try again to send what a start could not; then only "Try again". */
export const RETRY_WAITS_MS = [10_000, 20_000, 40_000, 80_000, 160_000, 300_000, 300_000, 300_000];

/** The file operations the keeping needs; the shell's fs plugin in the program, a map in tests. */
export interface KeepFiles {
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  write(path: string, bytes: Uint8Array, append: boolean): Promise<void>;
  writeText(path: string, text: string): Promise<void>;
  read(path: string): Promise<Uint8Array>;
  readText(path: string): Promise<string>;
  list(path: string): Promise<{ name: string; isDirectory: boolean }[]>;
  size(path: string): Promise<number>;
  remove(path: string): Promise<void>;
}

/** Paths are relative: the shell takes them from the program's data folder, and keeps them there. */
export const shellFiles: KeepFiles = {
  exists: (path) => invoke<boolean>("plugin:fs|exists", { path }).then((found) => found === true),
  mkdir: (path) => invoke<void>("plugin:fs|mkdir", { path, options: { recursive: true } }),
  write: (path, bytes, append) => invoke<void>("plugin:fs|write_file", { path, data: [...bytes], options: { append } }),
  writeText: (path, text) => invoke<void>("plugin:fs|write_text_file", { path, data: text }),
  read: async (path) => Uint8Array.from(await invoke<number[]>("plugin:fs|read_file", { path })),
  readText: (path) => invoke<string>("plugin:fs|read_text_file", { path }),
  list: (path) => invoke<{ name: string; isDirectory: boolean }[]>("plugin:fs|read_dir", { path }),
  size: (path) => invoke<number>("plugin:fs|size", { path }),
  remove: (path) => invoke<void>("plugin:fs|remove", { path, options: { recursive: true } }),
};

interface Meta {
  appointmentId: string;
  mimeType: string;
  noteTemplateId: string | null;
  uploaded: boolean;
  ended: boolean;
  /** Part of the recording could not be kept (the limit, or a failed write). */
  cut: boolean;
  /** The uploaded recording's length, for an end sent after the upload. */
  durationMs?: number | null;
  /** The id of the user who kept it; absent in a folder kept before users were told apart. */
  account?: string;
}

/** The signed-in user's id as the page last heard it; null while no one is (or it is not known yet). */
function signedInAccount(): string | null {
  const me = queryClient.getQueryData<UserRecord | null>(queryKeys.me);
  return me && typeof me.id === "string" && me.id ? me.id : null;
}

// Ids come from the cloud; only a plain name becomes part of a path.
const SAFE_ID = /^[A-Za-z0-9_-]{1,128}$/;
const TAKE_FILE = /^take-(\d{4})-(\d{4})$/;
const pad = (n: number) => String(n).padStart(4, "0");

/** One appointment's keeping: writes run one after another, in the order they were asked. */
export class RecordingKeeper {
  private queue: Promise<void> = Promise.resolve();
  private meta: Meta;
  private budget = 0;
  private takes = new Map<number, { piece: number; bytes: number }>();
  private broken = false;
  private transcriptText: string | null = null;
  private transcriptTimer: ReturnType<typeof setTimeout> | null = null;
  private beatTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly owner = crypto.randomUUID();
  private beats = 0;
  private gone = false;
  private awaitingAccount: (() => void) | null = null;

  constructor(
    readonly appointmentId: string,
    noteTemplateId: string | null,
    private readonly files: KeepFiles,
  ) {
    this.meta = { appointmentId, mimeType: "", noteTemplateId, uploaded: false, ended: false, cut: false };
    const account = signedInAccount();
    if (account !== null) this.meta.account = account;
    else this.awaitAccount();
    this.run(async () => {
      const used = (await this.files.exists(KEPT_FOLDER)) ? await this.files.size(KEPT_FOLDER) : 0;
      this.budget = KEEP_LIMIT_BYTES - used;
      await this.files.mkdir(this.folder);
      await this.stamp();
      await this.writeMeta();
    });
    this.beat();
  }

  /**
   * The user is fetched while the page starts: the account is recorded once it is known. Without
   * it the folder would be any user's to finish, or to discard.
   */
  private awaitAccount(): void {
    this.awaitingAccount = queryClient.getQueryCache().subscribe(() => {
      const account = signedInAccount();
      if (account === null || this.gone) return;
      this.stopAwaitingAccount();
      this.meta.account = account;
      // Also once keeping broke: what was kept is still this user's.
      this.queue = this.queue.then(() => (this.gone ? undefined : this.writeMeta().catch(() => undefined)));
    });
  }

  private stopAwaitingAccount(): void {
    this.awaitingAccount?.();
    this.awaitingAccount = null;
  }

  private get folder(): string {
    return `${KEPT_FOLDER}/${this.appointmentId}`;
  }

  private run(step: () => Promise<void>): void {
    this.queue = this.queue.then(async () => {
      if (this.broken || this.gone) return;
      try {
        await step();
      } catch (failure) {
        // Keeping is a safety net: the appointment goes on, and its end uploads as ever. What is
        // kept from here on is only part of it, and a later start must say so.
        this.broken = true;
        console.warn("Keeping the appointment's recording on this computer failed:", errorText(failure));
        noteListed(PARTIAL_KEEPING_KEY, this.appointmentId);
        this.meta.cut = true;
        await this.writeMeta().catch(() => undefined);
      }
    });
  }

  private stamp(): Promise<void> {
    this.beats += 1;
    const stamp: OwnerStamp = { owner: this.owner, beat: this.beats, at: Date.now() };
    return this.files.writeText(`${this.folder}/${OWNER_FILE}`, JSON.stringify(stamp));
  }

  /** The stamp is renewed while this page lives, also once keeping broke: the folder is still held. */
  private beat(): void {
    this.beatTimer = setTimeout(() => {
      this.queue = this.queue.then(() => (this.gone ? undefined : this.stamp().catch(() => undefined)));
      if (!this.gone) this.beat();
    }, OWNER_BEAT_MS);
  }

  private writeMeta(): Promise<void> {
    return this.files.writeText(`${this.folder}/meta.json`, JSON.stringify(this.meta));
  }

  /** A slice of the recording, in the order they come. */
  slice(chunk: Blob, take: number, mimeType: string): void {
    this.run(async () => {
      const bytes = new Uint8Array(await chunk.arrayBuffer());
      if (bytes.length === 0 || this.meta.cut) return;
      if (bytes.length > this.budget) {
        this.meta.cut = true;
        await this.writeMeta();
        return;
      }
      if (!this.meta.mimeType && mimeType) {
        this.meta.mimeType = mimeType;
        await this.writeMeta();
      }
      let at = this.takes.get(take);
      if (!at || at.bytes + bytes.length > PIECE_BYTES) at = { piece: (at?.piece ?? 0) + 1, bytes: 0 };
      this.takes.set(take, at);
      await this.files.write(`${this.folder}/take-${pad(take)}-${pad(at.piece)}`, bytes, at.bytes > 0);
      at.bytes += bytes.length;
      this.budget -= bytes.length;
    });
  }

  /** The transcript as the screen shows it; written a while after it changes. */
  transcript(text: string): void {
    this.transcriptText = text;
    if (this.transcriptTimer !== null) return;
    this.transcriptTimer = setTimeout(() => {
      this.transcriptTimer = null;
      const latest = this.transcriptText ?? "";
      this.run(() => this.files.writeText(`${this.folder}/transcript.txt`, latest));
    }, TRANSCRIPT_WRITE_MS);
  }

  /** The end uploaded the recording, or sent the transcript: once both are done nothing is kept. */
  done(part: "uploaded" | "ended"): void {
    this.meta[part] = true;
    if (this.meta.uploaded && this.meta.ended) {
      this.discard();
      return;
    }
    this.run(() => this.writeMeta());
  }

  /** The appointment is over or abandoned: the folder goes. */
  discard(): void {
    if (this.transcriptTimer !== null) clearTimeout(this.transcriptTimer);
    if (this.beatTimer !== null) clearTimeout(this.beatTimer);
    this.transcriptTimer = null;
    this.beatTimer = null;
    this.stopAwaitingAccount();
    dropListed(PARTIAL_KEEPING_KEY, this.appointmentId);
    this.queue = this.queue.then(() => this.files.remove(this.folder)).catch(() => undefined);
    this.gone = true;
    if (keepers.get(this.appointmentId) === this) keepers.delete(this.appointmentId);
  }

  /** Settles once every write asked so far has run. */
  settled(): Promise<void> {
    return this.queue;
  }
}

const keepers = new Map<string, RecordingKeeper>();

/** Starts keeping an appointment's recording; null for an id that cannot name a folder. */
export function keepRecording(
  appointmentId: string,
  noteTemplateId: string | null,
  files: KeepFiles = shellFiles,
): RecordingKeeper | null {
  if (!SAFE_ID.test(appointmentId)) return null;
  keepers.get(appointmentId)?.discard();
  const keeper = new RecordingKeeper(appointmentId, noteTemplateId, files);
  keepers.set(appointmentId, keeper);
  return keeper;
}

export function keptRecording(appointmentId: string): RecordingKeeper | null {
  return keepers.get(appointmentId) ?? null;
}

function listed(key: string): string[] {
  try {
    const list: unknown = JSON.parse(readStorage(key) ?? "[]");
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

function noteListed(key: string, appointmentId: string): void {
  const list = listed(key).filter((id) => id !== appointmentId);
  writeStorage(key, JSON.stringify([...list, appointmentId].slice(-LOST_KEPT)));
}

function dropListed(key: string, appointmentId: string): void {
  const list = listed(key);
  if (list.includes(appointmentId)) writeStorage(key, JSON.stringify(list.filter((id) => id !== appointmentId)));
}

export const lostRecordings = (): string[] => listed(LOST_RECORDINGS_KEY);
export const partialRecordings = (): string[] => listed(PARTIAL_RECORDINGS_KEY);

const OWNER_FILE = "owner.json";

interface OwnerStamp {
  owner: string;
  beat: number;
  at: number;
}

export type LeftoverOutcome =
  | {
      appointmentId: string;
      state: "finished";
      /** No recording could be kept: the appointment was ended with its transcript alone. */
      lost: boolean;
      /** Only part of the recording (and transcript) was kept. */
      partial: boolean;
      /** Its template was gone: the note was asked of the user's default template. */
      defaultTemplate: boolean;
    }
  /** Not sent yet for a reason that may pass (the service or the store not answering): kept. */
  | { appointmentId: string; state: "unsent"; reason: string }
  /** Refused for good (its appointment is gone): kept until the user discards it. */
  | { appointmentId: string; state: "refused"; reason: string }
  /** Kept by another user of this computer: left alone until that user signs in. */
  | { appointmentId: string; state: "anotherUser" };

async function readMeta(files: KeepFiles, folder: string, appointmentId: string): Promise<Meta> {
  const fallback: Meta = {
    appointmentId,
    mimeType: "",
    noteTemplateId: null,
    uploaded: false,
    ended: false,
    cut: false,
  };
  try {
    const read = JSON.parse(await files.readText(`${folder}/meta.json`)) as Partial<Meta>;
    return {
      ...fallback,
      mimeType: typeof read.mimeType === "string" ? read.mimeType : "",
      noteTemplateId: typeof read.noteTemplateId === "string" ? read.noteTemplateId : null,
      uploaded: read.uploaded === true,
      ended: read.ended === true,
      cut: read.cut === true,
      durationMs: typeof read.durationMs === "number" ? read.durationMs : null,
      ...(typeof read.account === "string" && read.account ? { account: read.account } : {}),
    };
  } catch {
    // Ended before its first write settled: what else is there still counts.
    return fallback;
  }
}

/** The kept recording as one file: each take's pieces in order, the takes joined, with its length. */
async function readRecording(
  files: KeepFiles,
  folder: string,
  mimeType: string,
): Promise<{ recording: Blob; durationMs: number | null } | null> {
  const pieces = (await files.list(folder))
    .map((entry) => TAKE_FILE.exec(entry.name))
    .filter((match): match is RegExpExecArray => match !== null)
    .map((match) => ({ name: match[0], take: Number(match[1]), piece: Number(match[2]) }))
    .sort((a, b) => a.take - b.take || a.piece - b.piece);
  const takes = new Map<number, Uint8Array[]>();
  for (const piece of pieces) {
    const bytes = await files.read(`${folder}/${piece.name}`);
    takes.set(piece.take, [...(takes.get(piece.take) ?? []), bytes]);
  }
  const joinedTakes = await Promise.all(
    [...takes.values()].map(async (parts) => new Uint8Array(await new Blob(parts as BlobPart[]).arrayBuffer())),
  );
  // The join and its container code load only when a leftover is found: the home's first load
  // does not carry them.
  const { joinRecordingFilesTimed } = await loadWithRetry(() => import("@/speech/speechCapture"));
  return joinRecordingFilesTimed(joinedTakes, mimeType || "audio/webm");
}

async function readOwner(files: KeepFiles, folder: string): Promise<OwnerStamp | null> {
  try {
    const read = JSON.parse(await files.readText(`${folder}/${OWNER_FILE}`)) as Partial<OwnerStamp>;
    if (typeof read.owner !== "string" || typeof read.beat !== "number" || typeof read.at !== "number") return null;
    return { owner: read.owner, beat: read.beat, at: read.at };
  } catch {
    return null;
  }
}

/**
 * The folders among these that a Kelm still running keeps (another one on this data folder): its
 * stamp is recent and changes within two beats. One that ended, however, leaves a stamp that
 * never changes again (SIGKILL included), and a stamp far from now is no live one's.
 */
async function heldByLiveOwners(files: KeepFiles, folders: string[], pause: (ms: number) => Promise<void>) {
  const key = (folder: string, stamp: OwnerStamp) => `${folder}|${stamp.owner}|${stamp.beat}`;
  const recent = new Map<string, OwnerStamp>();
  for (const folder of folders) {
    const stamp = await readOwner(files, folder);
    if (stamp && Math.abs(Date.now() - stamp.at) < OWNER_STALE_MS && !stoppedStamps.has(key(folder, stamp))) {
      recent.set(folder, stamp);
    }
  }
  const held = new Set<string>();
  if (recent.size === 0) return held;
  await pause(OWNER_BEAT_MS * 2 + 500);
  for (const [folder, before] of recent) {
    const now = await readOwner(files, folder);
    if (now && (now.owner !== before.owner || now.beat !== before.beat)) held.add(folder);
    else stoppedStamps.add(key(folder, before));
  }
  return held;
}

/** Stamps seen not to change: their Kelm has ended, and a later round need not wait for them again. */
const stoppedStamps = new Set<string>();

/** A refusal that asking again will not change. */
function refusedForGood(failure: unknown): failure is ApiError {
  return (
    failure instanceof ApiError &&
    failure.status >= 400 &&
    failure.status < 500 &&
    ![401, 408, 425, 429].includes(failure.status)
  );
}

const templateGone = (failure: ApiError) => failure.status === 404 && /template/i.test(failure.message);

/** The template a session would choose now: the default one, else the first; null when there is none. */
async function defaultTemplateId(): Promise<string | null> {
  const templates = await listNoteTemplates();
  return (templates.find((template) => template.isDefault) ?? templates[0])?.id ?? null;
}

export interface FinishOptions {
  /** The page's own keepings, left alone. */
  skip?: (appointmentId: string) => boolean;
  /** The wait before a recent owner's stamp is read again. */
  pause?: (ms: number) => Promise<void>;
}

const ownKeeping = (appointmentId: string) => keepers.has(appointmentId);

/**
 * Finishes every appointment whose recording a Kelm that ended kept here: uploads it (and marks
 * that at once, so that it is uploaded once), ends the appointment with the kept transcript and
 * the chosen template (the default one when that was deleted meanwhile) and the recording's
 * length, and removes the folder. One whose upload fails is ended all the same, its recording
 * kept for a later round to upload alone. One whose recording holds nothing is ended all the same
 * and noted as lost. One that a running Kelm keeps is left alone and not reported; one that
 * another user kept is left alone until that user is the one signed in (and not reported while no
 * one is).
 */
export async function finishKeptRecordings(
  files: KeepFiles = shellFiles,
  skip: (appointmentId: string) => boolean = ownKeeping,
  pause: (ms: number) => Promise<void> = wait,
): Promise<LeftoverOutcome[]> {
  const outcomes: LeftoverOutcome[] = [];
  let entries: { name: string; isDirectory: boolean }[];
  try {
    if (!(await files.exists(KEPT_FOLDER))) return outcomes;
    entries = await files.list(KEPT_FOLDER);
  } catch {
    return outcomes;
  }
  if (!Array.isArray(entries)) return outcomes;
  const ids = entries
    .filter((entry) => entry.isDirectory && SAFE_ID.test(entry.name) && !skip(entry.name))
    .map((entry) => entry.name);
  const folderOf = (id: string) => `${KEPT_FOLDER}/${id}`;
  const held = await heldByLiveOwners(files, ids.map(folderOf), pause);
  for (const appointmentId of ids) {
    const folder = folderOf(appointmentId);
    if (held.has(folder) || skip(appointmentId)) continue;
    const meta = await readMeta(files, folder, appointmentId);
    if (meta.account !== undefined && meta.account !== signedInAccount()) {
      if (signedInAccount() !== null) outcomes.push({ appointmentId, state: "anotherUser" });
      continue;
    }
    try {
      outcomes.push(await finishOne(files, folder, appointmentId, meta));
    } catch (failure) {
      const reason = errorText(failure);
      console.error("Finishing a kept appointment failed:", reason);
      outcomes.push({ appointmentId, state: refusedForGood(failure) ? "refused" : "unsent", reason });
    }
  }
  const finished = outcomes.filter((outcome) => outcome.state === "finished");
  if (finished.length > 0) {
    void queryClient.invalidateQueries({ queryKey: queryKeys.appointments });
    for (const { appointmentId } of finished) {
      void queryClient.invalidateQueries({ queryKey: queryKeys.appointment(appointmentId) });
    }
  }
  return outcomes;
}

async function finishOne(
  files: KeepFiles,
  folder: string,
  appointmentId: string,
  meta: Meta,
): Promise<LeftoverOutcome> {
  try {
    return await sendLeftover(files, folder, appointmentId, meta);
  } finally {
    sendingStep(appointmentId, null);
  }
}

async function sendLeftover(
  files: KeepFiles,
  folder: string,
  appointmentId: string,
  meta: Meta,
): Promise<LeftoverOutcome> {
  const partial = meta.cut || listed(PARTIAL_KEEPING_KEY).includes(appointmentId);
  let lost = false;
  // As at a live end, the note is not held back by its recording: a failed upload stays kept,
  // and is all that a later round sends.
  let uploadFailure: { failure: unknown } | null = null;
  if (!meta.uploaded) {
    sendingStep(appointmentId, "recording", meta.ended);
    const kept = await readRecording(files, folder, meta.mimeType);
    if (kept && kept.recording.size > 0) {
      meta.durationMs = kept.durationMs;
      try {
        const type = kept.recording.type || "audio/webm";
        const address = await getAudioUploadUrl(appointmentId, appointmentAudioExtension(type), type);
        await uploadToPresignedUrl(address.url, kept.recording, address.contentType);
        meta.uploaded = true;
      } catch (failure) {
        uploadFailure = { failure };
      }
    } else {
      lost = true;
      meta.uploaded = true;
    }
    // A failed mark costs one upload more at a later try; the end goes on.
    if (meta.uploaded) {
      await files
        .writeText(`${folder}/meta.json`, JSON.stringify({ ...meta, lost }))
        .catch((failure) => console.warn("Marking a kept recording uploaded failed:", errorText(failure)));
    }
  } else {
    lost = await files
      .readText(`${folder}/meta.json`)
      .then((text) => (JSON.parse(text) as { lost?: unknown }).lost === true)
      .catch(() => false);
  }
  let defaultTemplate = false;
  if (!meta.ended) {
    const transcript = (await files.readText(`${folder}/transcript.txt`).catch(() => "")).trim();
    const seconds = typeof meta.durationMs === "number" ? Math.round(meta.durationMs / 1000) : null;
    sendingStep(appointmentId, "end");
    try {
      await endAppointment(appointmentId, transcript, meta.noteTemplateId, seconds);
    } catch (failure) {
      if (!(refusedForGood(failure) && templateGone(failure))) throw failure;
      const fallback = await defaultTemplateId();
      if (fallback === null || fallback === meta.noteTemplateId) {
        throw new Error("Its note template was deleted, and there is no other. Create a note template.");
      }
      await endAppointment(appointmentId, transcript, fallback, seconds);
      defaultTemplate = true;
    }
    endSent(appointmentId);
  }
  if (uploadFailure) {
    if (!meta.ended) {
      // Ended now: a later round must send the recording alone.
      await files
        .writeText(`${folder}/meta.json`, JSON.stringify({ ...meta, ended: true, lost }))
        .catch((failure) => console.warn("Marking a kept appointment ended failed:", errorText(failure)));
    }
    throw uploadFailure.failure;
  }
  if (lost) noteListed(LOST_RECORDINGS_KEY, appointmentId);
  if (partial && !lost) noteListed(PARTIAL_RECORDINGS_KEY, appointmentId);
  dropListed(PARTIAL_KEEPING_KEY, appointmentId);
  if (!meta.ended) {
    // Ended now: a folder that cannot be removed must not be ended again.
    await files.writeText(`${folder}/meta.json`, JSON.stringify({ ...meta, ended: true, lost })).catch(() => undefined);
  }
  await files.remove(folder);
  return { appointmentId, state: "finished", lost, partial: partial && !lost, defaultTemplate };
}

/**
 * Tries again what could not be sent: after growing waits, when the computer is back online, and
 * at once on "Try again" (the waits then start over), one try at a time: a try asked while one
 * runs follows it. `attempt` tells whether something still waits; once nothing does, or the waits
 * ran out, only "Try again" and the computer coming back online try again.
 */
export class RetryRounds {
  private running: Promise<void> | null = null;
  private again = false;
  private tries = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private readonly online = () => void this.retryNow();

  constructor(private readonly attempt: () => Promise<boolean>) {}

  start(): Promise<void> {
    if (typeof window !== "undefined") window.addEventListener("online", this.online);
    return this.round();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (typeof window !== "undefined") window.removeEventListener("online", this.online);
  }

  retryNow(): Promise<void> {
    this.tries = 0;
    return this.round();
  }

  /** Whether a failing try now is followed by another after a wait. */
  get waitsLeft(): boolean {
    return this.tries < RETRY_WAITS_MS.length;
  }

  private round(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (this.running) {
      this.again = true;
      return this.running;
    }
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.running = (async () => {
      let waiting = false;
      do {
        this.again = false;
        waiting = await this.attempt();
      } while (this.again && !this.stopped);
      this.running = null;
      if (waiting && !this.stopped && this.waitsLeft) {
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.round();
        }, RETRY_WAITS_MS[this.tries++]);
      }
    })();
    return this.running;
  }
}

/**
 * The finishing of leftovers during one run of the page: a round at start, and, while some are
 * not sent yet, further rounds as `RetryRounds` makes them. What is not sent yet is known to the
 * screens (sendingAppointments.ts).
 */
export class LeftoverRounds {
  private readonly rounds = new RetryRounds(() => this.round());

  constructor(
    private readonly files: KeepFiles | undefined,
    private readonly report: (outcomes: LeftoverOutcome[]) => void,
    private readonly options: FinishOptions = {},
  ) {}

  start(): Promise<void> {
    activeRounds = this;
    return this.rounds.start();
  }

  stop(): void {
    this.rounds.stop();
    if (activeRounds === this) activeRounds = null;
  }

  /** "Try again": a round now, and the waits start over. */
  retryNow(): Promise<void> {
    activeRounds = this;
    return this.rounds.retryNow();
  }

  private async round(): Promise<boolean> {
    // One finish at a time in this page, whichever controller asks: two would upload twice.
    const turn = finishing.then(() => finishKeptRecordings(this.files, this.options.skip, this.options.pause));
    finishing = turn.catch(() => undefined);
    const outcomes = await turn.catch(() => [] as LeftoverOutcome[]);
    // Each round sees every leftover there is: one gone since is no longer waiting.
    const unsent = new Map<string, string>();
    for (const outcome of outcomes) {
      if (outcome.state === "unsent") unsent.set(outcome.appointmentId, outcome.reason);
    }
    unsentNow(retryUnsentAppointments, unsent);
    this.report(outcomes);
    return unsent.size > 0;
  }
}

/** The user's "Discard" of a leftover the service refused for good; never another user's. */
export async function discardKept(appointmentId: string, files: KeepFiles = shellFiles): Promise<void> {
  if (!SAFE_ID.test(appointmentId) || keepers.has(appointmentId)) return;
  // A "Discard" left on screen across a sign-out must not remove a colleague's recording.
  const { account } = await readMeta(files, `${KEPT_FOLDER}/${appointmentId}`, appointmentId);
  if (account !== undefined && account !== signedInAccount()) return;
  await files.remove(`${KEPT_FOLDER}/${appointmentId}`).catch((failure) => {
    console.error("Discarding a kept appointment failed:", errorText(failure));
  });
  waitsUnsent(appointmentId, null);
}

let activeRounds: LeftoverRounds | null = null;
let finishing: Promise<unknown> = Promise.resolve();

export function retryUnsentAppointments(): Promise<void> {
  return activeRounds?.retryNow() ?? Promise.resolve();
}
