// Every call of the page to the cloud service besides chat and templates. Bodies are
// built key by key in the service's order; an optional key is left out, never null.
// Ids are percent-encoded into paths so that an id can never reach another endpoint.

import { apiFetch, getAccessToken, getMachineFingerprint } from "./client";
import { readAnswerJson, readAnswerText } from "./answerBody";
import { OBJECT_STORE, RequestTimeout, boundedFetch, progressBoundedPut } from "./bounded";
import { errorText } from "@/errors";
import type {
  Appointment,
  DownloadAddress,
  LoginAnswer,
  PerioExtractionEnvelope,
  ProfileBody,
  UploadAddress,
  UsageBatch,
  UserRecord,
  WorkflowRunCompletion,
} from "./records";
import { PERIO_WORKFLOW_ID, type CostEvent, type ExactPatient, type WorkflowCompleteEvent } from "@/bridge/native";

const seg = encodeURIComponent;

export const SSE_HEADER = "x-amz-server-side-encryption";

// --- sign-in and user ---

export function sendLoginLink(email: string, relaySessionId: string): Promise<unknown> {
  return apiFetch("/auth/send-login", { method: "POST", body: { email, relaySessionId } });
}

export async function loginWithToken(token: string): Promise<LoginAnswer> {
  const machineFingerprint = await getMachineFingerprint();
  return apiFetch<LoginAnswer>("/auth/login", { method: "POST", body: { token, machineFingerprint } });
}

export function getMe(): Promise<UserRecord> {
  return apiFetch<UserRecord>("/user/me");
}

export function profileBody(profile: ProfileBody): ProfileBody {
  return {
    firstName: profile.firstName,
    lastName: profile.lastName,
    email: profile.email,
    role: profile.role,
    clinicId: profile.clinicId,
    companyName: profile.companyName,
    pmsSystem: profile.pmsSystem,
    pmsUsername: profile.pmsUsername,
  };
}

export function updateProfile(profile: ProfileBody): Promise<unknown> {
  return apiFetch("/user/profile", { method: "POST", body: profileBody(profile) });
}

// --- usage ---

export const PERIO_SAVED_RESULT = "Perio chart saved successfully.";

/**
 * What a saved chart's end text says beyond "saved" (readings not entered, rows not checked), ""
 * when nothing; null when the chart was not saved.
 */
export function savedResultNote(result: string | null | undefined): string | null {
  const text = (result ?? "").trim();
  if (text === PERIO_SAVED_RESULT) return "";
  return text.startsWith(`${PERIO_SAVED_RESULT} `) ? text.slice(PERIO_SAVED_RESULT.length).trim() : null;
}

/** The usage record of one finished run, copied from its `workflow:complete`. */
export function usageBatchFromCompletion(done: WorkflowCompleteEvent): UsageBatch {
  const batch: UsageBatch = {
    workflowId: done.workflow_id,
    workflowSuccess: done.success,
    workflowElapsedMs: done.elapsed_ms,
    llmInputTokens: done.llm_input_tokens,
    llmOutputTokens: done.llm_output_tokens,
    llmCalls: done.llm_calls,
    llmCostMicroUsd: done.llm_cost_micro_usd,
    deepgramAudioMs: done.deepgram_audio_ms,
    deepgramCostMicroUsd: done.deepgram_cost_micro_usd,
  };
  if (done.workflow_id === PERIO_WORKFLOW_ID) {
    const saved = done.success === true && savedResultNote(done.result) !== null;
    batch.workflowOutcome = saved ? "saved" : "failed";
  }
  return batch;
}

/** Sent only while signed in; a failure is dropped without a word. */
export function postUsageBatch(batch: UsageBatch): Promise<void> {
  if (!getAccessToken()) return Promise.resolve();
  return apiFetch("/usage/batch", { method: "POST", body: batch }).then(
    () => undefined,
    () => undefined,
  );
}

/** Sent only while signed in and only for a non-empty list; failures are dropped. */
export function postCostEvents(events: readonly CostEvent[]): Promise<void> {
  if (!getAccessToken() || events.length === 0) return Promise.resolve();
  return apiFetch("/usage/cost-events", { method: "POST", body: events }).then(
    () => undefined,
    () => undefined,
  );
}

// --- appointments ---

function withRunList(appointment: Appointment): Appointment {
  return { ...appointment, workflowRuns: Array.isArray(appointment.workflowRuns) ? appointment.workflowRuns : [] };
}

export async function createAppointment(): Promise<{ appointmentId: string }> {
  return apiFetch<{ appointmentId: string }>("/appointments", { method: "POST" });
}

export async function listAppointments(): Promise<Appointment[]> {
  const answer = await apiFetch<{ items?: Appointment[] } | null>("/appointments");
  return Array.isArray(answer?.items) ? answer.items.map(withRunList) : [];
}

export async function getAppointment(id: string): Promise<Appointment> {
  return withRunList(await apiFetch<Appointment>(`/appointments/${seg(id)}`));
}

export function renameAppointment(id: string, patientName: string): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}`, { method: "PATCH", body: { patientName } });
}

export function deleteAppointment(id: string): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}`, { method: "DELETE" });
}

/** `durationSec`: the recording's length, when the end comes later than the appointment did. */
export function endAppointment(
  id: string,
  transcript: string,
  noteTemplateId?: string | null,
  durationSec?: number | null,
): Promise<unknown> {
  const body: { transcript: string; noteTemplateId?: string; durationSec?: number } = { transcript };
  if (noteTemplateId) body.noteTemplateId = noteTemplateId;
  if (typeof durationSec === "number" && Number.isFinite(durationSec) && durationSec >= 0)
    body.durationSec = durationSec;
  return apiFetch(`/appointments/${seg(id)}/end`, { method: "POST", body });
}

export function saveAppointmentNote(id: string, markdown: string): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}/note`, { method: "PUT", body: { markdown } });
}

export function regenerateAppointmentNote(id: string): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}/regenerate-note`, { method: "POST" });
}

// --- audio ---

export function getAudioUploadUrl(
  id: string,
  extension: string,
  mimeType: string,
  prefix?: string,
): Promise<UploadAddress> {
  const body: { extension: string; mimeType: string; prefix?: string } = { extension, mimeType };
  if (prefix) body.prefix = prefix;
  return apiFetch<UploadAddress>(`/appointments/${seg(id)}/audio-upload-url`, { method: "POST", body });
}

export function getAudioDownloadUrl(id: string, s3Key: string): Promise<DownloadAddress> {
  return apiFetch<DownloadAddress>(`/appointments/${seg(id)}/audio-download-url`, {
    method: "POST",
    body: { s3Key },
  });
}

/** The MIME type and extension of an appointment recording's upload. */
export function appointmentAudioType(recorderType?: string | null, blobType?: string | null): string {
  return recorderType || blobType || "audio/webm";
}

export function appointmentAudioExtension(mimeType: string): "ogg" | "mp4" | "webm" {
  if (mimeType.includes("ogg")) return "ogg";
  if (mimeType.includes("mp4")) return "mp4";
  return "webm";
}

export function chatAudioExtension(mimeType?: string | null): "webm" | "m4a" | "ogg" {
  const type = mimeType || "audio/webm";
  if (type.includes("webm")) return "webm";
  if (type.includes("mp4") || type.includes("m4a")) return "m4a";
  if (type.includes("ogg")) return "ogg";
  return "webm";
}

export const STORE_UNREACHABLE = "The object store could not be reached.";

export function storeRefusalText(status: number): string {
  return `The object store did not take the upload (HTTP ${status}).`;
}

/** The user reads why in plain words; the store's own error document goes to the log. */
function plainStoreRefusal(status: number, text: string): Error {
  console.error(`Object store upload refused (HTTP ${status}):`, text.slice(0, 600));
  return new Error(storeRefusalText(status));
}

/**
 * PUT to a presigned address with the headers it was signed for; no token goes along. A refusal
 * throws what `failure` makes of its status and body; no answer, an upload that stops moving, or
 * an answer late after the last byte fails as a dropped connection does.
 */
export async function uploadToPresignedUrl(
  url: string,
  body: Blob,
  contentType: string,
  failure: (status: number, text: string) => Error = plainStoreRefusal,
): Promise<void> {
  const headers = { "Content-Type": contentType, [SSE_HEADER]: "AES256" };
  let answer: { status: number; text: string };
  try {
    answer = await progressBoundedPut(OBJECT_STORE, url, headers, body);
  } catch (dropped) {
    if (dropped instanceof RequestTimeout) throw dropped;
    console.error("Object store upload failed:", errorText(dropped));
    throw new TypeError(STORE_UNREACHABLE);
  }
  if (answer.status < 200 || answer.status > 299) throw failure(answer.status, answer.text);
}

// --- documents ---

export function fetchNoteText(url: string): Promise<string> {
  return boundedFetch(OBJECT_STORE, url, { cache: "no-store" }, (answer) => {
    if (!answer.ok) throw new Error(`Failed to load note (HTTP ${answer.status})`);
    return readAnswerText(answer);
  });
}

export function putAppointmentTranscript(id: string, kind: string, markdown: string): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}/transcripts/${seg(kind)}`, { method: "PUT", body: { markdown } });
}

export function getAppointmentTranscriptUrl(id: string, kind: string): Promise<DownloadAddress> {
  return apiFetch<DownloadAddress>(`/appointments/${seg(id)}/transcripts/${seg(kind)}`);
}

export async function readAppointmentTranscript(id: string, kind: string): Promise<string> {
  const { url } = await getAppointmentTranscriptUrl(id, kind);
  return boundedFetch(OBJECT_STORE, url, {}, (answer) => {
    if (!answer.ok) throw new Error("Failed to load perio transcript");
    return readAnswerText(answer);
  });
}

export function putAppointmentExtraction(
  id: string,
  kind: string,
  envelope: PerioExtractionEnvelope,
): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}/extractions/${seg(kind)}`, { method: "PUT", body: envelope });
}

function isNotFound(failure: unknown): boolean {
  const text = failure instanceof Error ? failure.message : String(failure);
  return text.includes("Not found") || text.includes("HTTP 404");
}

/** The download address of a stored extraction, or null when none is stored. */
export async function getAppointmentExtractionUrl(id: string, kind: string): Promise<DownloadAddress | null> {
  try {
    const answer = await apiFetch<DownloadAddress | null>(`/appointments/${seg(id)}/extractions/${seg(kind)}`);
    return answer && typeof answer.url === "string" && answer.url ? answer : null;
  } catch (failure) {
    if (isNotFound(failure)) return null;
    throw failure;
  }
}

export async function readAppointmentExtraction(id: string, kind: string): Promise<PerioExtractionEnvelope | null> {
  const address = await getAppointmentExtractionUrl(id, kind);
  if (!address) return null;
  return boundedFetch(OBJECT_STORE, address.url, {}, async (answer) =>
    answer.ok ? ((await readAnswerJson(answer)) as PerioExtractionEnvelope) : null,
  );
}

/** The stored form of a perio parse; `model` names the parser's usual service whichever served. */
export function perioEnvelope(
  data: unknown,
  now: Date = new Date(),
  exactPatient: ExactPatient | null = null,
): PerioExtractionEnvelope {
  const envelope: PerioExtractionEnvelope = {
    type: "perio",
    schemaVersion: "1",
    model: "gemini-2.5-pro",
    createdAt: now.toISOString(),
    data,
  };
  if (exactPatient) {
    envelope.exactPatient = exactPatient.name;
    if (exactPatient.dateOfBirth) envelope.exactPatientDob = exactPatient.dateOfBirth;
  }
  return envelope;
}

// --- workflow runs ---

export function startWorkflowRun(id: string, workflowId: string, executionId: string): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}/workflow-runs`, { method: "POST", body: { workflowId, executionId } });
}

export function completeWorkflowRun(
  id: string,
  workflowId: string,
  completion: WorkflowRunCompletion,
): Promise<unknown> {
  const body = completion.status === "failed" ? { status: "failed", error: completion.error } : { status: "succeeded" };
  return apiFetch(`/appointments/${seg(id)}/workflow-runs/${seg(workflowId)}`, { method: "PATCH", body });
}

export function deleteWorkflowRun(id: string, workflowId: string): Promise<unknown> {
  return apiFetch(`/appointments/${seg(id)}/workflow-runs/${seg(workflowId)}`, { method: "DELETE" });
}
