// The language-model service on loopback in its generateContent wire shape:
// POST {base}/{model}:generateContent?key={key}, the base ending in
// /v1/publishers/google/models. Each request is kept for the test to check (prompts,
// generation configuration, the transcript); the answers are scripted texts, or what
// `respond` makes of a call once none is left.

import { sendJson, startServer } from "./http-kit.mjs";

const BASE_PATH = "/v1/publishers/google/models";

/**
 * @param {{ key: string, port?: number,
 *           respond?: (call: { model: string, key: string | null, body: any }) => string | undefined }} options
 */
export async function startModel({ key, port = 0, respond }) {
  /** @type {string[]} */
  let replies = [];
  const calls = []; // { model, key, body }
  const base = await startServer(
    "model",
    (record, req, res) => {
      const match = /^\/v1\/publishers\/google\/models\/([^/:]+):generateContent$/.exec(record.path);
      if (record.method !== "POST" || !match) {
        return sendJson(res, 404, { error: { code: 404, message: "Not found", status: "NOT_FOUND" } });
      }
      const call = { model: match[1], key: record.query.get("key"), body: record.json };
      calls.push(call);
      if (call.key !== key) {
        return sendJson(res, 400, {
          error: { code: 400, message: "API key not valid. Please pass a valid API key.", status: "INVALID_ARGUMENT" },
        });
      }
      if (!call.body || !Array.isArray(call.body.contents)) {
        return sendJson(res, 400, {
          error: { code: 400, message: "contents is required", status: "INVALID_ARGUMENT" },
        });
      }
      const text = replies.shift() ?? respond?.(call);
      if (text === undefined) {
        return sendJson(res, 500, { error: { code: 500, message: "no scripted reply", status: "INTERNAL" } });
      }
      sendJson(res, 200, {
        candidates: [{ content: { role: "model", parts: [{ text }] }, finishReason: "STOP", index: 0 }],
        usageMetadata: { promptTokenCount: 1200, candidatesTokenCount: 300, totalTokenCount: 1500 },
        modelVersion: call.model,
      });
    },
    { port },
  );
  return {
    ...base,
    apiBase: `${base.url}${BASE_PATH}`,
    calls,
    /** The texts the next calls answer, in order. */
    reply(...texts) {
      replies.push(...texts);
    },
  };
}
