// Requests in words: matching, the missing variable, the run's start with its fallback,
// and answers to a run's questions.

import { uploadChatAudio } from "@/cloud/chat";
import {
  PERIO_WORKFLOW_ID,
  exactOpenPatient,
  executeSystemWorkflow,
  matchSystemCommand,
  respondToPrompt,
  startWorkflow,
  type WorkflowSummary,
} from "@/bridge/native";
import { errorText } from "@/errors";
import { appActions, newId, LEGACY_EXECUTION_ID } from "./appState";
import type { ControllerCore } from "./core";
import { wait } from "./timing";

export const NO_MATCH_TEXT =
  'I couldn\'t find a matching workflow for your request. Try saying something like "add patient John Smith" or "search patient Smith".';

/** What the composer hands on for a spoken request. */
export interface ComposerSubmission {
  text: string;
  messageId?: string;
  inputKind?: "text" | "voice";
  audioS3Key?: string | null;
  audioMimeType?: string;
  transcription?: string | null;
  audioBlob?: Blob | null;
  audioExtension?: string;
}

export type RequestInput = string | ComposerSubmission;

type Wording = "search" | "add" | "other";

function wordingOf(workflow: WorkflowSummary | null | undefined): Wording {
  const name = (workflow?.name ?? "").toLowerCase();
  if (name.includes("search")) return "search";
  if (name.includes("add")) return "add";
  return "other";
}

/** "{}'s Appointment" for the patient EXACT shows, else "Appointment Notetaking". */
export async function appointmentTitle(): Promise<string> {
  try {
    const name = await exactOpenPatient();
    return name ? `${name}'s Appointment` : "Appointment Notetaking";
  } catch {
    return "Appointment Notetaking";
  }
}

export async function submitTask(core: ControllerCore, input: RequestInput): Promise<void> {
  const fields: ComposerSubmission = typeof input === "string" ? { text: input } : input;
  const text = (fields.text ?? "").trim();
  if (!text) return;
  const generation = core.generation();
  const messageId = fields.messageId ?? newId();
  const before = core.latest();
  const first = before.conversationId === null;
  const conversationId = before.conversationId ?? newId();

  let audioS3Key = fields.audioS3Key ?? undefined;
  if (fields.audioBlob && fields.audioBlob.size > 0) {
    try {
      audioS3Key = await uploadChatAudio(
        conversationId,
        messageId,
        fields.audioBlob,
        fields.audioExtension || "webm",
        fields.audioMimeType || "audio/webm",
      );
    } catch (failure) {
      console.error("audio upload to S3 failed", failure);
    }
    if (core.generation() !== generation) return;
  }

  const user = {
    text,
    messageId,
    inputKind: fields.inputKind ?? "text",
    audioS3Key,
    audioMimeType: fields.audioMimeType,
    transcription: fields.transcription,
  } as const;
  core.dispatch(first ? appActions.start({ ...user, conversationId }) : appActions.followUp(user));

  const live = () => core.generation() === generation;
  try {
    await wait(300);
    if (!live()) return;
    const match = await matchSystemCommand(text);
    if (!live()) return;
    if (first && match?.matched && match.workflow_id === PERIO_WORKFLOW_ID) {
      const title = await appointmentTitle();
      if (!live()) return;
      core.dispatch({ type: "SET_FIRST_USER_CONTENT", payload: title });
    }
    core.dispatch({ type: "SET_MATCH", payload: match });
    if (!match.matched || match.workflow == null) {
      core.dispatch(appActions.assistant(NO_MATCH_TEXT));
      core.dispatch({ type: "ERROR", payload: "No matching workflow found" });
      return;
    }
    const wording = wordingOf(match.workflow);
    const missing = Array.isArray(match.missing_variables) ? match.missing_variables : [];
    if (missing.length > 0) {
      const what = (missing[0].description ?? "").toLowerCase() || "some information";
      const verb = wording === "search" ? "search for" : wording === "add" ? "add" : "with";
      core.dispatch(appActions.assistant(`I can help you ${verb} a patient. What's the ${what}?`));
      core.dispatch({
        type: "NEED_VARIABLES",
        payload: missing.map((entry) => ({ name: entry.name, description: entry.description ?? "" })),
      });
      return;
    }
    const extracted = match.extracted_variables ?? {};
    const value = Object.values(extracted)[0] ?? "";
    const said =
      wording === "search"
        ? `Understood. I'll search for "${value}".`
        : wording === "add"
          ? `Understood. I'll add a new patient "${value}".`
          : "Understood. I'll complete this task.";
    core.dispatch(appActions.assistant(said));
    await wait(400);
    if (!live()) return;
    await startWorkflowWithFallback(core, match.workflow_id ?? "", extracted, match.workflow, generation);
  } catch (failure) {
    if (!live()) return;
    const reason = errorText(failure);
    core.dispatch(appActions.assistant(`Sorry, something went wrong: ${reason}`));
    core.dispatch({ type: "ERROR", payload: reason });
  }
}

export async function provideVariables(core: ControllerCore, values: Record<string, string>): Promise<void> {
  const state = core.latest();
  const workflowId = state.matchResult?.workflow_id;
  if (!workflowId) return;
  const generation = core.generation();
  const workflow = state.matchResult?.workflow ?? null;
  core.dispatch({ type: "SET_VARIABLES", payload: values });
  const firstValue = Object.values(values)[0] ?? "";
  core.dispatch(appActions.user(firstValue));
  await wait(300);
  if (core.generation() !== generation) return;
  const variables = { ...core.latest().variables, ...values };
  const wording = wordingOf(workflow);
  const said =
    wording === "search"
      ? `Got it! Searching for "${firstValue}" now...`
      : wording === "add"
        ? `Got it! Adding patient "${firstValue}" now...`
        : "Got it! Processing now...";
  core.dispatch(appActions.assistant(said));
  await wait(300);
  if (core.generation() !== generation) return;
  await startWorkflowWithFallback(core, workflowId, variables, workflow, generation);
}

export async function provideInlineVariable(core: ControllerCore, text: string): Promise<void> {
  const state = core.latest();
  if (state.status !== "need_variables" || state.missingVariables.length === 0) return;
  await provideVariables(core, { [state.missingVariables[0].name]: text });
}

export async function respondToWorkflowPrompt(core: ControllerCore, text: string): Promise<void> {
  const state = core.latest();
  // One answer per question: the first leaves the waiting state before it is sent, so a second
  // click, or an Enter after the click, finds no question to answer.
  if (!state.executionId || state.status !== "awaiting_input") return;
  // The answer goes to the run that asked, while it is still followed.
  const asked = core.promptRun();
  const target = asked && core.runs.roleOf(asked) ? asked : state.executionId;
  core.dispatch(appActions.user(text));
  core.dispatch({ type: "START_EXECUTION", payload: target });
  try {
    await respondToPrompt(target, text);
  } catch (failure) {
    const reason = errorText(failure);
    core.dispatch(appActions.assistant(`Failed to send response: ${reason}`));
    core.dispatch({ type: "ERROR", payload: reason });
  }
}

export async function startWorkflowWithFallback(
  core: ControllerCore,
  workflowId: string,
  variables: Record<string, string>,
  workflow: WorkflowSummary | null,
  generation: number,
): Promise<void> {
  core.runs.beginStart();
  let executionId: string;
  try {
    executionId = await startWorkflow({ workflowId, variables, appointmentId: null, perioLayout: null });
  } catch (failure) {
    core.runs.failed();
    if (core.generation() !== generation) return;
    // Only a workflow with a step list can run through the step executor.
    if ((workflow?.step_count ?? 0) > 0) {
      await runLegacyWorkflow(core, workflowId, variables, generation);
    } else {
      const reason = errorText(failure);
      core.dispatch(appActions.assistant(`Sorry, execution failed: ${reason}`));
      core.dispatch({ type: "ERROR", payload: reason });
    }
    return;
  }
  if (core.generation() !== generation) {
    core.runs.failed();
    return;
  }
  core.runs.started(executionId, "chat", () => core.dispatch({ type: "START_EXECUTION", payload: executionId }));
}

export async function runLegacyWorkflow(
  core: ControllerCore,
  workflowId: string,
  variables: Record<string, string>,
  generation: number,
): Promise<void> {
  core.dispatch({ type: "START_EXECUTION", payload: LEGACY_EXECUTION_ID });
  for (let i = 0; i < 4; i += 1) {
    await wait(400);
    if (core.generation() !== generation) return;
  }
  try {
    const result = await executeSystemWorkflow(workflowId, variables);
    if (core.generation() !== generation) return;
    core.dispatch(
      appActions.assistant(
        result.success
          ? `Done! Successfully completed "${result.workflow_name}" in ${result.duration_ms}ms.`
          : `The task failed: ${result.error_message || "Unknown error"}`,
      ),
    );
    core.dispatch({ type: "COMPLETE", payload: result });
  } catch (failure) {
    if (core.generation() !== generation) return;
    const reason = errorText(failure);
    core.dispatch(appActions.assistant(`Sorry, execution failed: ${reason}`));
    core.dispatch({ type: "ERROR", payload: reason });
  }
}
