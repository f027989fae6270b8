import { describe, expect, it, vi } from "vitest";
import { installFetch, json, text } from "./fakes";
import type { StoredChatMessage } from "@/cloud/chat";

async function load() {
  vi.resetModules();
  localStorage.setItem("kelm_access_token", "tok");
  return import("@/cloud/chat");
}

const CHAT = "/api/chat";

function message(overrides: Partial<StoredChatMessage> = {}): StoredChatMessage {
  return { id: "m1", role: "user", content: "hi", timestamp: "2026-01-01T00:00:00.000Z", ...overrides };
}

describe("conversation titles", () => {
  const long = (n: number) => "x".repeat(n);
  it.each([
    [[{ role: "user", content: `  ${long(49)}  ` }], `${long(47)}…`],
    [[{ role: "user", content: long(48) }], long(48)],
    [
      [
        { role: "thinking", content: "" },
        { role: "assistant", content: "hello" },
      ],
      "Chat",
    ],
    [
      [
        { role: "assistant", content: "first" },
        { role: "user", content: "   " },
        { role: "user", content: "later" },
      ],
      "Chat",
    ],
    [[{ role: "user", content: `${"é".repeat(47)}😀😀` }], `${"é".repeat(47)}…`],
  ] as const)("%j is titled %j", async (messages, title) => {
    const { conversationTitleFromMessages } = await load();
    expect(conversationTitleFromMessages(messages)).toBe(title);
  });
});

describe("wire form of messages", () => {
  it.each([
    ["a plain message", message(), '{"id":"m1","role":"user","content":"hi","type":"text"}'],
    [
      "an active thinking message",
      message({ role: "thinking", content: "", thinkingLines: ["a", "b"], isThinkingActive: true, promptType: null }),
      '{"id":"m1","role":"thinking","content":"","type":"text","metadata":{"thinkingLines":["a","b"],"isThinkingActive":true}}',
    ],
    [
      "an inactive thinking message",
      message({ role: "thinking", content: "", thinkingLines: ["a"], isThinkingActive: false }),
      '{"id":"m1","role":"thinking","content":"","type":"text","metadata":{"thinkingLines":["a"]}}',
    ],
    [
      "a voice message with a prompt's choices",
      message({
        transcription: "hello",
        audioMimeType: "audio/webm",
        audioS3Key: "k1",
        inputKind: "voice",
        promptType: "choice",
        promptOptions: ["Yes", "No"],
      }),
      '{"id":"m1","role":"user","content":"hi","type":"voice","audioS3Key":"k1","audioMimeType":"audio/webm","transcription":"hello","metadata":{"promptOptions":["Yes","No"],"promptType":"choice"}}',
    ],
    [
      "null key and transcription",
      message({ audioS3Key: null, transcription: null }),
      '{"id":"m1","role":"user","content":"hi","type":"text"}',
    ],
  ])("%s", async (_name, stored, wire) => {
    const { toServerMessage } = await load();
    expect(JSON.stringify(toServerMessage(stored))).toBe(wire);
  });

  it("reads messages back with defaults for what the wire leaves out", async () => {
    const { fromServerMessage, fromStoredMessages, toStoredMessages } = await load();
    const bare = fromServerMessage({
      id: "a",
      role: "thinking",
      content: "",
      createdAt: "2026-01-01T10:00:00.000Z",
      audioMimeType: null,
    });
    expect(bare).toStrictEqual({
      id: "a",
      role: "thinking",
      content: "",
      timestamp: "2026-01-01T10:00:00.000Z",
      isThinkingActive: false,
      promptType: null,
    });
    const full = fromServerMessage({
      id: "b",
      role: "user",
      content: "c",
      createdAt: "2026-01-01T10:00:00.000Z",
      type: "voice",
      audioS3Key: "k",
      audioMimeType: "audio/mp4",
      transcription: "t",
      metadata: { thinkingLines: ["x"], isThinkingActive: true, promptOptions: ["o"], promptType: "p" },
    });
    expect(full).toMatchObject({
      inputKind: "voice",
      audioS3Key: "k",
      audioMimeType: "audio/mp4",
      thinkingLines: ["x"],
      isThinkingActive: true,
      promptOptions: ["o"],
      promptType: "p",
    });
    const [restored] = fromStoredMessages([bare]);
    expect(restored.timestamp).toStrictEqual(new Date("2026-01-01T10:00:00.000Z"));
    expect(toStoredMessages([restored])[0].timestamp).toBe("2026-01-01T10:00:00.000Z");
  });
});

describe("saving conversations", () => {
  it("creates a conversation once per page life, even when the create fails, and sends every message each time", async () => {
    const chat = await load();
    const requests = installFetch((request) =>
      request.path === `${CHAT}/conversations` ? json(500, {}) : json(201, {}),
    );
    const conversation = {
      id: "c1",
      updatedAt: "2026-01-01T00:00:00.000Z",
      messages: [message({ content: " Add patient John " }), message({ id: "m2", role: "assistant", content: "ok" })],
    };
    await chat.persistConversation(conversation);
    await chat.persistConversation(conversation);
    expect(requests.map((r) => [r.method, r.path, r.rawBody])).toStrictEqual([
      ["POST", `${CHAT}/conversations`, '{"id":"c1","title":"Add patient John"}'],
      [
        "POST",
        `${CHAT}/conversations/c1/messages`,
        '{"id":"m1","role":"user","content":" Add patient John ","type":"text"}',
      ],
      ["POST", `${CHAT}/conversations/c1/messages`, '{"id":"m2","role":"assistant","content":"ok","type":"text"}'],
      [
        "POST",
        `${CHAT}/conversations/c1/messages`,
        '{"id":"m1","role":"user","content":" Add patient John ","type":"text"}',
      ],
      ["POST", `${CHAT}/conversations/c1/messages`, '{"id":"m2","role":"assistant","content":"ok","type":"text"}'],
    ]);
    expect(requests[0].headers).toStrictEqual({ authorization: "Bearer tok", "content-type": "application/json" });
  });

  it("never writes a conversation again once it is deleted, also not from a save under way", async () => {
    const chat = await load();
    let releaseFirstMessage!: () => void;
    const requests = installFetch((request) => {
      if (request.path.endsWith("/messages") && !releaseFirstMessage) {
        return new Promise<Response>((resolve) => (releaseFirstMessage = () => resolve(json(201, {}))));
      }
      return json(200, {});
    });
    const conversation = {
      id: "c2",
      updatedAt: "",
      messages: [message(), message({ id: "m2" }), message({ id: "m3" })],
    };
    const saving = chat.persistConversation(conversation);
    await vi.waitFor(() => expect(releaseFirstMessage).toBeTypeOf("function"));
    await chat.deleteConversation("c2");
    releaseFirstMessage();
    await saving;
    await chat.persistConversation(conversation);
    await chat.uploadChatAudio("c2", "m9", new Blob(["a"])).catch(() => undefined);
    const writes = requests.filter((r) => r.method === "POST" && !r.path.includes("audio-upload-url"));
    expect(writes.map((r) => r.path)).toStrictEqual([`${CHAT}/conversations`, `${CHAT}/conversations/c2/messages`]);
    expect(chat.knownConversationIds.has("c2")).toBe(false);
  });

  it("keeps saving a conversation whose delete failed", async () => {
    const chat = await load();
    const requests = installFetch((request) =>
      request.method === "DELETE" ? json(500, { error: "busy" }) : json(200, {}),
    );
    await chat.persistConversation({ id: "c3", updatedAt: "", messages: [] });
    await expect(chat.deleteConversation("c3")).rejects.toThrow("busy");
    expect(chat.knownConversationIds.has("c3")).toBe(true);
    await chat.persistConversation({ id: "c3", updatedAt: "", messages: [message()] });
    expect(requests.at(-1)!.path).toBe(`${CHAT}/conversations/c3/messages`);
  });

  it("renames with the trimmed title and ignores an empty one; a 401 fails without renewal", async () => {
    const chat = await load();
    localStorage.setItem("kelm_refresh_token", "r");
    const requests = installFetch(() => json(401, { error: "Unauthorized" }));
    await chat.renameConversation("c1", "   ");
    expect(requests).toHaveLength(0);
    await expect(chat.renameConversation("c1", "  Trip  ")).rejects.toThrow("Unauthorized");
    expect(requests.map((r) => [r.method, r.path, r.rawBody])).toStrictEqual([
      ["PATCH", `${CHAT}/conversations/c1`, '{"title":"Trip"}'],
    ]);
  });

  it("lists and loads conversations, loading nothing on failure", async () => {
    const chat = await load();
    installFetch((request) => {
      if (request.path === `${CHAT}/conversations`)
        return json(200, {
          entries: [
            { id: "a", title: null, updatedAt: "u" },
            { id: "b", title: "T", updatedAt: "v" },
          ],
        });
      if (request.path === `${CHAT}/conversations/a`)
        return json(200, {
          id: "a",
          title: null,
          updatedAt: "u",
          messages: [{ id: "m", role: "user", content: "x", createdAt: "t" }],
        });
      return json(404, { error: "Not found" });
    });
    expect(await chat.listConversations()).toStrictEqual([
      { id: "a", title: "Chat", updatedAt: "u" },
      { id: "b", title: "T", updatedAt: "v" },
    ]);
    const loaded = await chat.loadConversation("a");
    expect(loaded).toMatchObject({
      id: "a",
      updatedAt: "u",
      messages: [{ id: "m", timestamp: "t", isThinkingActive: false }],
    });
    expect(loaded && "title" in loaded).toBe(false);
    expect(await chat.loadConversation("zzz")).toBeNull();
  });
});

describe("voice messages", () => {
  it("creates a new conversation without a title, uploads with the signed headers and gives the key", async () => {
    const chat = await load();
    const requests = installFetch((request) =>
      request.path.endsWith("/audio-upload-url")
        ? json(200, { url: "https://store/put?sig=1", s3Key: "chat/k1", contentType: "audio/webm" })
        : json(200, {}),
    );
    const key = await chat.uploadChatAudio("c1", "m1", new Blob(["voice"], { type: "audio/webm;codecs=opus" }));
    expect(key).toBe("chat/k1");
    expect(requests.map((r) => [r.method, r.url, r.rawBody ?? null])).toStrictEqual([
      ["POST", `https://api.kelm.example${CHAT}/conversations`, '{"id":"c1"}'],
      [
        "POST",
        `https://api.kelm.example${CHAT}/conversations/c1/messages/m1/audio-upload-url`,
        '{"extension":"webm","mimeType":"audio/webm"}',
      ],
      ["PUT", "https://store/put?sig=1", null],
    ]);
    expect(requests[2].headers).toStrictEqual({
      "content-type": "audio/webm",
      "x-amz-server-side-encryption": "AES256",
    });
    await chat.persistConversation({ id: "c1", updatedAt: "", messages: [] });
    expect(requests).toHaveLength(3);
  });

  it.each([
    [
      403,
      "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature &amp; headers differ</Message><RequestId>R1</RequestId></Error>",
      "S3 upload failed: HTTP 403 SignatureDoesNotMatch: The request signature & headers differ — CORS on the S3 bucket (OPTIONS for localhost), or Content-Type / SSE headers not matching the presigned URL",
    ],
    [
      400,
      "<Error><RequestId>R2</RequestId></Error>",
      "S3 upload failed: HTTP 400 (x-amz-request-id: R2) — check bucket policy / KMS / SSE headers",
    ],
    [500, "Internal", "S3 upload failed: HTTP 500"],
  ])("a direct upload answered %i fails with the store's detail", async (status, body, expected) => {
    const chat = await load();
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    installFetch((request) =>
      request.method === "PUT"
        ? text(status, body)
        : json(200, { url: "https://store/put", s3Key: "k", contentType: "audio/mp4" }),
    );
    await expect(chat.uploadChatAudio("c9", "m1", new Blob(["ab"]), "m4a", "audio/mp4")).rejects.toThrow(expected);
    expect(logged.mock.calls[0][0]).toBe("[AWS S3][direct PUT failed]");
    expect(logged.mock.calls[0][1]).toMatchObject({ status, contentType: "audio/mp4", size: 2 });
  });

  it("resolves playback by key or by message", async () => {
    const chat = await load();
    const requests = installFetch(() => json(200, { url: "https://store/get" }));
    await expect(chat.resolveMessageAudioUrl("c1", "m1", "k1")).resolves.toBe("https://store/get");
    await chat.resolveMessageAudioUrl("c1", "m1", null);
    expect(requests.map((r) => [r.method, r.path, r.rawBody ?? null])).toStrictEqual([
      ["POST", `${CHAT}/audio-download-url`, '{"s3Key":"k1"}'],
      ["GET", `${CHAT}/conversations/c1/messages/m1/audio`, null],
    ]);
  });
});
