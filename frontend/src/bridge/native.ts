// The native commands this page calls, with the fields it reads of their results and
// of the native events. Arguments go out camelCase; results and payloads come back
// snake_case. Optional arguments are always present, as null when the page has none.

import { invoke } from "./bridge";

export interface PerioJawLayout {
  upperTop: "buccal" | "palatal";
  lowerTop: "lingual" | "buccal";
}

export interface ExactStatus {
  is_running: boolean;
  hwnd: number | null;
  window_title: string | null;
  process_name: string | null;
  patient_display_name: string | null;
  /** Absent from native sides that do not read it. */
  patient_date_of_birth?: string | null;
}

export interface WorkflowVariable {
  name: string;
  description: string;
  required?: boolean;
  default_value?: string | null;
}

export interface WorkflowSummary {
  id: string;
  name: string;
  description: string;
  trigger_patterns: string[];
  step_count: number;
  variable_count: number;
  success_count: number;
  failure_count: number;
  requires_note_template: boolean;
}

export interface WorkflowMatchResult {
  matched: boolean;
  workflow: WorkflowSummary | null;
  workflow_id: string | null;
  extracted_variables: Record<string, string>;
  missing_variables: WorkflowVariable[];
  confidence: number;
  error: string | null;
}

export interface WorkflowRunResult {
  success: boolean;
  workflow_id: string;
  workflow_name: string;
  steps_executed: number;
  total_steps: number;
  duration_ms: number;
  error_message: string | null;
  step_results: unknown[];
}

export interface WorkflowStartedEvent {
  execution_id: string;
  workflow_name: string;
  total_nodes: number;
}

export interface WorkflowThinkingEvent {
  execution_id: string;
  text: string;
}

export interface WorkflowMessageEvent {
  execution_id: string;
  message: string;
}

export interface WorkflowPromptEvent {
  execution_id: string;
  message: string;
  options: string[] | null;
  prompt_type: string | null;
}

export interface WorkflowNodeEvent {
  execution_id: string;
  node_id: string;
  description: string;
  completed_nodes: number;
  total_nodes: number;
}

export interface WorkflowCompleteEvent {
  execution_id: string;
  workflow_id: string;
  workflow_name: string;
  success: boolean;
  result: string | null;
  error: string | null;
  elapsed_ms: number;
  llm_input_tokens: number;
  llm_output_tokens: number;
  llm_calls: number;
  deepgram_audio_ms: number;
  llm_cost_micro_usd: number;
  deepgram_cost_micro_usd: number;
}

/** `cost:event`: the native record, or the page's own for speech sessions. */
export interface CostEvent {
  appointmentId?: string | null;
  service: "note_generation" | "workflow_llm" | "agent_vision" | "stt";
  provider: "google" | "anthropic" | "deepgram";
  model: string;
  inputTokens?: number;
  outputTokens?: number;
  audioMs?: number;
  costMicroUsd: number;
  metadata?: unknown;
}

export const EVENTS = {
  started: "workflow:started",
  thinking: "workflow:thinking",
  nodeStart: "workflow:node_start",
  nodeComplete: "workflow:node_complete",
  message: "workflow:message",
  prompt: "workflow:prompt",
  complete: "workflow:complete",
  cost: "cost:event",
} as const;

export const PERIO_WORKFLOW_ID = "system-perio-charting";

export function checkExactStatus(): Promise<ExactStatus> {
  return invoke<ExactStatus>("check_exact_status");
}

/** A patient as EXACT's title names it; the date of birth tells apart two of the same name. */
export interface ExactPatient {
  name: string;
  dateOfBirth: string | null;
}

const trimmedText = (value: unknown): string | null => (typeof value === "string" ? value.trim() || null : null);

/** The patient whose file EXACT shows, trimmed; null when none is open. */
export async function exactPatientInView(): Promise<ExactPatient | null> {
  const status = await checkExactStatus();
  const name = trimmedText(status?.patient_display_name);
  return name ? { name, dateOfBirth: trimmedText(status?.patient_date_of_birth) } : null;
}

/** The name of the patient whose file EXACT shows; null when none is open. */
export async function exactOpenPatient(): Promise<string | null> {
  return (await exactPatientInView())?.name ?? null;
}

export function matchSystemCommand(input: string): Promise<WorkflowMatchResult> {
  return invoke<WorkflowMatchResult>("match_system_command", { input });
}

export interface StartWorkflowArgs {
  workflowId: string;
  variables: Record<string, string>;
  appointmentId?: string | null;
  perioLayout?: PerioJawLayout | null;
}

/** Answers the new run's execution id at once; the run's events follow. */
export function startWorkflow(args: StartWorkflowArgs): Promise<string> {
  return invoke<string>("start_workflow", {
    workflowId: args.workflowId,
    variables: args.variables,
    appointmentId: args.appointmentId ?? null,
    perioLayout: args.perioLayout ?? null,
  });
}

export function executeSystemWorkflow(
  workflowId: string,
  variables: Record<string, string>,
): Promise<WorkflowRunResult> {
  return invoke<WorkflowRunResult>("execute_system_workflow", { workflowId, variables });
}

export function respondToPrompt(executionId: string, response: string): Promise<void> {
  return invoke<void>("respond_to_prompt", { executionId, response });
}

export function cancelWorkflow(executionId: string): Promise<void> {
  return invoke<void>("cancel_workflow", { executionId });
}

/** The overlay's card of this run is on screen: the run may start typing. */
export function overlayReady(executionId: string): Promise<void> {
  return invoke<void>("overlay_ready", { executionId });
}

/** The model's JSON value, kept verbatim. */
export function parsePerioTranscript(transcript: string, appointmentId?: string | null): Promise<unknown> {
  return invoke<unknown>("parse_perio_transcript", { transcript, appointmentId: appointmentId ?? null });
}

export function getDeepgramKey(): Promise<string> {
  return invoke<string>("get_deepgram_key");
}

export function getMachineFingerprintFromHost(): Promise<string> {
  return invoke<string>("get_machine_fingerprint");
}
