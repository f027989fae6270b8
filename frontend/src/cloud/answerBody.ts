/** The most a cloud or speech service's answer may hold, as the native side bounds a model's. */
export const MAX_ANSWER_BYTES = 4 * 1024 * 1024;

export function answerTooLargeText(limit: number): string {
  return `the answer is larger than the limit of ${limit} bytes`;
}

/**
 * The answer's body as UTF-8 text, read a piece at a time: a body beyond `limit` bytes (declared
 * or as it arrives) is refused with answerTooLargeText and read no further.
 */
export async function readAnswerText(answer: Response, limit = MAX_ANSWER_BYTES): Promise<string> {
  const declared = Number(answer.headers.get("Content-Length") ?? "");
  if (Number.isFinite(declared) && declared > limit) {
    await answer.body?.cancel().catch(() => undefined);
    throw new Error(answerTooLargeText(limit));
  }
  if (!answer.body) return "";
  const reader = answer.body.getReader();
  const decoder = new TextDecoder();
  let size = 0;
  let text = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => undefined);
      throw new Error(answerTooLargeText(limit));
    }
    text += decoder.decode(value, { stream: true });
  }
}

/** The answer's body as JSON, within the same limit. */
export async function readAnswerJson(answer: Response, limit = MAX_ANSWER_BYTES): Promise<unknown> {
  return JSON.parse(await readAnswerText(answer, limit)) as unknown;
}
