import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, installHost } from "./fakes";
import { MAX_ANSWER_BYTES, readAnswerText } from "@/cloud/answerBody";

const TOO_LARGE = `the answer is larger than the limit of ${MAX_ANSWER_BYTES} bytes`;

/** An answer of `total` bytes of JSON made as it is read, 64 KiB a piece; counts the pieces read. */
function streamed(total: number, sized: boolean): { answer: Response; pulled: () => number } {
  const piece = new TextEncoder().encode(" ".repeat(64 * 1024));
  let sent = 0;
  let pulls = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      pulls += 1;
      if (sent === 0) {
        controller.enqueue(new TextEncoder().encode('{"text":"'));
        sent = 9;
      }
      const n = Math.min(piece.byteLength, total - 2 - sent);
      if (n > 0) {
        controller.enqueue(piece.subarray(0, n));
        sent += n;
      }
      if (sent >= total - 2) {
        controller.enqueue(new TextEncoder().encode('"}'));
        controller.close();
      }
    },
  });
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (sized) headers["Content-Length"] = String(total);
  return { answer: new Response(body, { status: 200, headers }), pulled: () => pulls };
}

describe("the bound on an answer's body", () => {
  it.each([
    ["declared beyond the limit", true],
    ["growing past it", false],
  ])("refuses a gibibyte answer %s and reads little of it", async (_name, sized) => {
    const { answer, pulled } = streamed(2 ** 30, sized);
    await expect(readAnswerText(answer)).rejects.toThrow(TOO_LARGE);
    expect(pulled()).toBeLessThanOrEqual(MAX_ANSWER_BYTES / (64 * 1024) + 2);
  });

  it("reads an answer at the limit whole, in UTF-8 split across pieces", async () => {
    const bytes = new TextEncoder().encode("Zahnfleisch blutet: ja, ß");
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const b of bytes) controller.enqueue(Uint8Array.of(b));
        controller.close();
      },
    });
    await expect(readAnswerText(new Response(body), bytes.byteLength)).resolves.toBe("Zahnfleisch blutet: ja, ß");
    await expect(readAnswerText(new Response(null, { status: 204 }))).resolves.toBe("");
  });
});

describe("cloud and speech answers beyond the limit", () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.setItem("kelm_access_token", "tok");
    installHost((cmd) => (cmd === "get_machine_fingerprint" ? "fp" : undefined));
  });

  it.each([
    ["an API call", async () => (await import("@/cloud/client")).apiFetch("/appointments")],
    ["a note's text", async () => (await import("@/cloud/endpoints")).fetchNoteText("https://files.example/n")],
  ])("%s fails with the limit's text", async (_name, call) => {
    installFetch(() => streamed(8 * 1024 * 1024, false).answer);
    // What was read is not shown: a failure's report of 8 MiB would take the runner for ever.
    await expect(call().then(() => "read whole")).rejects.toThrow(TOO_LARGE);
  });
});
