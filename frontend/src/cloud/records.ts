// Records of the cloud service as the page reads and writes them (camelCase keys,
// ISO 8601 date-time texts). The page reads only these fields; others pass unnoticed.

export interface Membership {
  role: string;
  clinicId: string;
  companyName: string | null;
  pmsSystem: string;
  pmsUsername: string | null;
}

export interface UserRecord {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
  memberships: Membership[];
}

export interface ProfileBody {
  firstName: string;
  lastName: string;
  email: string;
  role: string;
  clinicId: string;
  companyName: string;
  pmsSystem: string;
  pmsUsername: string;
}

export interface LoginAnswer {
  accessToken: string;
  refreshToken: string;
  user: UserRecord;
}

export interface RelaySession {
  sessionId: string;
  url: string;
}

export type WorkflowRunStatus = "pending" | "succeeded" | "failed";

export interface WorkflowRun {
  workflowId: string;
  status: WorkflowRunStatus;
  startedAt?: string;
  completedAt?: string;
  error?: string;
}

export type NotesStatus = "generating" | "ready" | "failed" | null;

export interface Appointment {
  id: string;
  patientName: string | null;
  startedAt?: string;
  durationSec?: number;
  notesStatus: NotesStatus;
  noteUrl?: string;
  noteFormat?: "markdown" | "plain";
  transcript?: string;
  audioUrl?: string;
  workflowRuns: WorkflowRun[];
}

export interface PerioExtractionEnvelope {
  type: "perio";
  schemaVersion: "1";
  model: "gemini-2.5-pro";
  createdAt: string;
  data: unknown;
  /**
   * The patient EXACT had open when the chart was dictated; absent in records made before it
   * was kept, and when no patient was open. Readers that do not know it pass it by.
   */
  exactPatient?: string;
  /** That patient's date of birth as EXACT showed it; absent as `exactPatient` is, and in older records. */
  exactPatientDob?: string;
}

export interface UsageBatch {
  workflowId: string;
  workflowSuccess: boolean;
  workflowElapsedMs: number;
  llmInputTokens: number;
  llmOutputTokens: number;
  llmCalls: number;
  llmCostMicroUsd: number;
  deepgramAudioMs: number;
  deepgramCostMicroUsd: number;
  workflowOutcome?: "saved" | "failed";
}

export interface UploadAddress {
  url: string;
  contentType: string;
  s3Key: string;
}

export interface DownloadAddress {
  url: string;
}

export type WorkflowRunCompletion = { status: "succeeded" } | { status: "failed"; error: string };
