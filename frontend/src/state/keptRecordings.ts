// An appointment's recording and live transcript, kept on this computer as they are made (in
// the program's data folder, through the shell's file access), so that a Kelm that ends during
// the appointment (log-off, crash, power cut) loses neither. The next start finishes such an
// appointment as its end would have: the recording uploaded, the transcript sent, the note asked
// for. The folder goes once both are done. One appointment's folder:
//   meta.json       {appointmentId, mimeType, noteTemplateId, uploaded, ended, cut}
//   transcript.txt  the transcript as the screen last showed it
//   take-TTTT-PPPP  the recording's bytes: take T (each resume is a take), piece P of it

import { invoke } from "@/bridge/bridge";
import { queryClient } from "@/cloud/client";
import { appointmentAudioExtension, endAppointment, getAudioUploadUrl, uploadToPresignedUrl } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import { readStorage, writeStorage } from "@/cloud/storage";
import { errorText } from "@/errors";
import { loadWithRetry } from "@/chunks/retry";

export const KEPT_FOLDER = "recordings";
/** What all kept recordings together may take on disk: some hours of Chromium's Opus. */
export const KEEP_LIMIT_BYTES = 256 * 1024 * 1024;
/** A piece file's size: each is read back in one answer of the shell. */
export const PIECE_BYTES = 512 * 1024;
/** How often the transcript is written at most while it changes. */
export const TRANSCRIPT_WRITE_MS = 1000;
export const LOST_RECORDINGS_KEY = "kelm_lost_recordings";
const LOST_KEPT = 50;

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
  private gone = false;

  constructor(
    readonly appointmentId: string,
    noteTemplateId: string | null,
    private readonly files: KeepFiles,
  ) {
    this.meta = { appointmentId, mimeType: "", noteTemplateId, uploaded: false, ended: false, cut: false };
    this.run(async () => {
      const used = (await this.files.exists(KEPT_FOLDER)) ? await this.files.size(KEPT_FOLDER) : 0;
      this.budget = KEEP_LIMIT_BYTES - used;
      await this.files.mkdir(this.folder);
      await this.writeMeta();
    });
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
        // Keeping is a safety net: the appointment goes on, and its end uploads as ever.
        this.broken = true;
        console.warn("Keeping the appointment's recording on this computer failed:", errorText(failure));
      }
    });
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
    this.transcriptTimer = null;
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

export function lostRecordings(): string[] {
  try {
    const list: unknown = JSON.parse(readStorage(LOST_RECORDINGS_KEY) ?? "[]");
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

function noteLost(appointmentId: string): void {
  const list = lostRecordings().filter((id) => id !== appointmentId);
  writeStorage(LOST_RECORDINGS_KEY, JSON.stringify([...list, appointmentId].slice(-LOST_KEPT)));
}

export interface FinishedLeftover {
  appointmentId: string;
  /** No recording could be kept: the appointment was ended with its transcript alone. */
  lost: boolean;
}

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
    };
  } catch {
    // Ended before its first write settled: what else is there still counts.
    return fallback;
  }
}

/** The kept recording as one file: each take's pieces in order, the takes joined. */
async function readRecording(files: KeepFiles, folder: string, mimeType: string): Promise<Blob | null> {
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
  const { joinRecordingFiles } = await loadWithRetry(() => import("@/speech/speechCapture"));
  return joinRecordingFiles(joinedTakes, mimeType || "audio/webm");
}

/**
 * Finishes every appointment whose recording a Kelm that ended kept here: uploads it, ends the
 * appointment with the kept transcript and the chosen template, and removes the folder. One
 * whose recording holds nothing is ended all the same and noted as lost. One that fails is left
 * for the next start.
 */
export async function finishKeptRecordings(
  files: KeepFiles = shellFiles,
  skip: (appointmentId: string) => boolean = (id) => keepers.has(id),
): Promise<FinishedLeftover[]> {
  const finished: FinishedLeftover[] = [];
  let entries: { name: string; isDirectory: boolean }[];
  try {
    if (!(await files.exists(KEPT_FOLDER))) return finished;
    entries = await files.list(KEPT_FOLDER);
  } catch {
    return finished;
  }
  if (!Array.isArray(entries)) return finished;
  for (const entry of entries) {
    const appointmentId = entry.name;
    if (!entry.isDirectory || !SAFE_ID.test(appointmentId) || skip(appointmentId)) continue;
    const folder = `${KEPT_FOLDER}/${appointmentId}`;
    try {
      const meta = await readMeta(files, folder, appointmentId);
      let lost = false;
      if (!meta.uploaded) {
        const recording = await readRecording(files, folder, meta.mimeType);
        if (recording && recording.size > 0) {
          const type = recording.type || "audio/webm";
          const address = await getAudioUploadUrl(appointmentId, appointmentAudioExtension(type), type);
          await uploadToPresignedUrl(address.url, recording, address.contentType);
        } else {
          lost = true;
        }
      }
      if (!meta.ended) {
        const transcript = (await files.readText(`${folder}/transcript.txt`).catch(() => "")).trim();
        await endAppointment(appointmentId, transcript, meta.noteTemplateId);
      }
      if (lost) noteLost(appointmentId);
      await files.remove(folder);
      finished.push({ appointmentId, lost });
    } catch (failure) {
      console.error("Finishing a kept appointment failed:", errorText(failure));
    }
  }
  if (finished.length > 0) {
    void queryClient.invalidateQueries({ queryKey: queryKeys.appointments });
    for (const { appointmentId } of finished) {
      void queryClient.invalidateQueries({ queryKey: queryKeys.appointment(appointmentId) });
    }
  }
  return finished;
}
