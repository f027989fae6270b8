// Chat conversations in the cloud: the chat API's request function, the wire form of
// messages, saving a conversation and the voice-message uploads.
//
// Rules:
// - the chat client never renews a token: a 401 fails like any other error;
// - a save sends every message again; the message id identifies it across saves;
// - a conversation is created once per page life, by its first save or voice upload;
// - once deleted, a conversation is never created or written again by this page, also
//   not by a save that was already under way or scheduled before the delete.

import { CHAT_BASE } from "@/config";
import { getAccessToken, readFailure, readSuccess } from "./client";
import { CLOUD_SERVICE, boundedFetch } from "./bounded";
import { uploadToPresignedUrl } from "./endpoints";

export type ChatRole = "user" | "assistant" | "thinking";
export type InputKind = "text" | "voice";

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  timestamp: Date;
  thinkingLines?: string[];
  isThinkingActive: boolean;
  promptOptions?: string[];
  promptType?: string | null;
  inputKind?: InputKind;
  audioS3Key?: string | null;
  audioMimeType?: string;
  transcription?: string | null;
}

/** A message as the controller hands it to the store: the time stamp as ISO 8601 text. */
export interface StoredChatMessage extends Omit<ChatMessage, "timestamp" | "isThinkingActive"> {
  timestamp: string;
  isThinkingActive?: boolean;
}

export interface ServerMessageMetadata {
  thinkingLines?: string[];
  isThinkingActive?: boolean;
  promptOptions?: string[];
  promptType?: string | null;
}

export interface ServerChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  type: InputKind;
  audioS3Key?: string;
  audioMimeType?: string;
  transcription?: string;
  metadata?: ServerMessageMetadata;
}

/** A message as the service gives it back inside a loaded conversation. */
export interface ServerStoredMessage {
  id: string;
  role: ChatRole;
  content: string;
  createdAt: string;
  type?: InputKind;
  audioS3Key?: string | null;
  audioMimeType?: string | null;
  transcription?: string | null;
  metadata?: ServerMessageMetadata | null;
}

export interface ConversationSummary {
  id: string;
  title: string;
  updatedAt: string;
}

export interface LoadedConversation {
  id: string;
  title?: string;
  updatedAt: string;
  messages: StoredChatMessage[];
}

export interface ConversationToSave {
  id: string;
  updatedAt: string;
  messages: StoredChatMessage[];
}

/** Ids this page created (or tried to) since it loaded. */
export const knownConversationIds = new Set<string>();
const deletedConversationIds = new Set<string>();

export interface ChatRequest {
  method?: string;
  body?: BodyInit | null;
  headers?: Record<string, string>;
}

function isRawBody(body: unknown): boolean {
  return body instanceof Blob || body instanceof ArrayBuffer || ArrayBuffer.isView(body);
}

export async function chatApiFetch<T = unknown>(path: string, request: ChatRequest = {}): Promise<T> {
  const headers: Record<string, string> = { ...request.headers };
  const token = getAccessToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const hasContentType = Object.keys(headers).some((name) => name.toLowerCase() === "content-type");
  if (!hasContentType && !isRawBody(request.body)) headers["Content-Type"] = "application/json";
  const init = { method: request.method ?? "GET", headers, body: request.body ?? undefined };
  return boundedFetch(CLOUD_SERVICE, CHAT_BASE + path, init, (answer) =>
    answer.ok ? readSuccess<T>(answer) : readFailure(answer),
  );
}

const seg = encodeURIComponent;

export function toStoredMessages(messages: readonly ChatMessage[]): StoredChatMessage[] {
  return messages.map((message) => ({ ...message, timestamp: message.timestamp.toISOString() }));
}

export function fromStoredMessages(messages: readonly StoredChatMessage[]): ChatMessage[] {
  return messages.map((message) => ({
    ...message,
    timestamp: new Date(message.timestamp),
    isThinkingActive: message.isThinkingActive ?? false,
  }));
}

export function toServerMessage(message: StoredChatMessage): ServerChatMessage {
  const wire: ServerChatMessage = {
    id: message.id,
    role: message.role,
    content: message.content,
    type: message.inputKind ?? "text",
  };
  if (message.audioS3Key != null) wire.audioS3Key = message.audioS3Key;
  if (message.audioMimeType !== undefined) wire.audioMimeType = message.audioMimeType;
  if (message.transcription != null) wire.transcription = message.transcription;
  const metadata: ServerMessageMetadata = {};
  if (message.thinkingLines != null) metadata.thinkingLines = message.thinkingLines;
  if (message.isThinkingActive === true) metadata.isThinkingActive = true;
  if (message.promptOptions != null) metadata.promptOptions = message.promptOptions;
  if (message.promptType != null) metadata.promptType = message.promptType;
  if (Object.keys(metadata).length > 0) wire.metadata = metadata;
  return wire;
}

export function fromServerMessage(wire: ServerStoredMessage): StoredChatMessage {
  const metadata = wire.metadata && typeof wire.metadata === "object" ? wire.metadata : {};
  const message: StoredChatMessage = {
    id: wire.id,
    role: wire.role,
    content: wire.content,
    timestamp: wire.createdAt,
    isThinkingActive: metadata.isThinkingActive ?? false,
    promptType: metadata.promptType ?? null,
  };
  if (metadata.thinkingLines !== undefined) message.thinkingLines = metadata.thinkingLines;
  if (metadata.promptOptions !== undefined) message.promptOptions = metadata.promptOptions;
  if (wire.type !== undefined) message.inputKind = wire.type;
  if (wire.audioS3Key !== undefined) message.audioS3Key = wire.audioS3Key;
  if (wire.audioMimeType != null) message.audioMimeType = wire.audioMimeType;
  if (wire.transcription !== undefined) message.transcription = wire.transcription;
  return message;
}

const TITLE_LIMIT = 48;

/** The title a new conversation gets from its first user message. */
export function conversationTitleFromMessages(messages: readonly { role: ChatRole; content: string }[]): string {
  const first = messages.find((message) => message.role === "user");
  const text = first ? first.content.trim() : "";
  if (!text) return "Chat";
  const characters = Array.from(text);
  return characters.length > TITLE_LIMIT ? `${characters.slice(0, TITLE_LIMIT - 1).join("")}…` : text;
}

export async function listConversations(): Promise<ConversationSummary[]> {
  const answer = await chatApiFetch<{ entries?: { id: string; title?: string | null; updatedAt: string }[] } | null>(
    "/conversations",
  );
  const entries = Array.isArray(answer?.entries) ? answer.entries : [];
  return entries.map((entry) => ({ id: entry.id, title: entry.title ?? "Chat", updatedAt: entry.updatedAt }));
}

export async function loadConversation(id: string): Promise<LoadedConversation | null> {
  try {
    const answer = await chatApiFetch<{
      id: string;
      title?: string | null;
      updatedAt: string;
      messages?: ServerStoredMessage[];
    }>(`/conversations/${seg(id)}`);
    const loaded: LoadedConversation = {
      id: answer.id,
      updatedAt: answer.updatedAt,
      messages: (Array.isArray(answer.messages) ? answer.messages : []).map(fromServerMessage),
    };
    if (answer.title != null) loaded.title = answer.title;
    return loaded;
  } catch {
    return null;
  }
}

async function createConversation(body: { id: string; title?: string }): Promise<void> {
  knownConversationIds.add(body.id);
  try {
    await chatApiFetch("/conversations", { method: "POST", body: JSON.stringify(body) });
  } catch {
    // Not tried again in this page's life; the messages are still sent.
  }
}

/** Saves a conversation; never fails. */
export async function persistConversation(conversation: ConversationToSave): Promise<void> {
  const { id } = conversation;
  if (deletedConversationIds.has(id)) return;
  if (!knownConversationIds.has(id)) {
    await createConversation({ id, title: conversationTitleFromMessages(conversation.messages) });
  }
  for (const message of conversation.messages) {
    if (deletedConversationIds.has(id)) return;
    try {
      await chatApiFetch(`/conversations/${seg(id)}/messages`, {
        method: "POST",
        body: JSON.stringify(toServerMessage(message)),
      });
    } catch {
      // The next save sends it again.
    }
  }
}

export async function renameConversation(id: string, title: string): Promise<void> {
  const trimmed = title.trim();
  if (!trimmed) return;
  await chatApiFetch(`/conversations/${seg(id)}`, { method: "PATCH", body: JSON.stringify({ title: trimmed }) });
}

export async function deleteConversation(id: string): Promise<void> {
  // Saves already under way stop at once; a failed delete lets them carry on next time.
  const wasDeleted = deletedConversationIds.has(id);
  deletedConversationIds.add(id);
  try {
    await chatApiFetch(`/conversations/${seg(id)}`, { method: "DELETE" });
  } catch (failure) {
    if (!wasDeleted) deletedConversationIds.delete(id);
    throw failure;
  }
  knownConversationIds.delete(id);
}

function firstElement(xml: string, name: string): string | null {
  const match = new RegExp(`<${name}>([\\s\\S]*?)</${name}>`).exec(xml);
  if (!match) return null;
  return match[1]
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&amp;/g, "&");
}

/** The failure text of a direct object-store PUT, from its status and XML error body. */
export function chatUploadFailureText(status: number, body: string): string {
  const code = firstElement(body, "Code");
  const message = firstElement(body, "Message");
  const requestId = firstElement(body, "RequestId");
  let detail = "";
  if (code && message) detail = ` ${code}: ${message}`;
  else if (requestId) detail = ` (x-amz-request-id: ${requestId})`;
  let hint = "";
  if (status === 403) {
    hint =
      " — CORS on the S3 bucket (OPTIONS for localhost), or Content-Type / SSE headers not matching the presigned URL";
  } else if (status === 400) {
    hint = " — check bucket policy / KMS / SSE headers";
  }
  return `S3 upload failed: HTTP ${status}${detail}${hint}`;
}

/** Stores a voice message's recording; gives its object key. */
export async function uploadChatAudio(
  conversationId: string,
  messageId: string,
  recording: Blob,
  extension = "webm",
  mimeType = "audio/webm",
): Promise<string> {
  if (!knownConversationIds.has(conversationId) && !deletedConversationIds.has(conversationId)) {
    await createConversation({ id: conversationId });
  }
  const address = await chatApiFetch<{ url: string; s3Key: string; contentType: string }>(
    `/conversations/${seg(conversationId)}/messages/${seg(messageId)}/audio-upload-url`,
    { method: "POST", body: JSON.stringify({ extension, mimeType }) },
  );
  await uploadToPresignedUrl(address.url, recording, address.contentType, (status, text) => {
    console.error("[AWS S3][direct PUT failed]", {
      status,
      code: firstElement(text, "Code"),
      message: firstElement(text, "Message"),
      requestId: firstElement(text, "RequestId"),
      contentType: address.contentType,
      size: recording.size,
      body: text.slice(0, 600),
    });
    return new Error(chatUploadFailureText(status, text));
  });
  return address.s3Key;
}

export async function resolveMessageAudioUrl(
  conversationId: string,
  messageId: string,
  audioKey?: string | null,
): Promise<string> {
  const answer = audioKey
    ? await chatApiFetch<{ url: string }>("/audio-download-url", {
        method: "POST",
        body: JSON.stringify({ s3Key: audioKey }),
      })
    : await chatApiFetch<{ url: string }>(`/conversations/${seg(conversationId)}/messages/${seg(messageId)}/audio`);
  return answer.url;
}
