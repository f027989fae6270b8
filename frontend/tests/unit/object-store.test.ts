import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { startObjectStore } from "../standins/object-store.mjs";

const RECORDING = Buffer.alloc(256 * 1024, 7);
const folders: string[] = [];
const folder = () => {
  const made = mkdtempSync(join(tmpdir(), "kelm-store-"));
  folders.push(made);
  return made;
};
afterEach(() => folders.splice(0).forEach((f) => rmSync(f, { recursive: true, force: true })));

const upload = (url: string, body: Buffer) =>
  fetch(url, {
    method: "PUT",
    body: new Uint8Array(body),
    headers: { "Content-Type": "audio/webm", "x-amz-server-side-encryption": "AES256" },
  });

describe("the object store stand-in's state", () => {
  it("keeps a stored body in a file of its own, written once, and a later start reads it back", async () => {
    const dir = folder();
    const store = await startObjectStore({ folder: dir });
    let saved: unknown;
    try {
      expect((await upload(store.presignPut("recordings/a1.webm", "audio/webm"), RECORDING)).status).toBe(200);
      const files = readdirSync(dir);
      expect(files).toHaveLength(1);
      expect(readFileSync(join(dir, files[0]))).toEqual(RECORDING);
      // The state names the file: it does not grow with the recording.
      const state = JSON.stringify(store.state());
      expect(state.length).toBeLessThan(1000);
      expect(state).toContain(files[0]);
      saved = JSON.parse(state);
    } finally {
      await store.close();
    }
    const again = await startObjectStore({ folder: dir, state: saved });
    try {
      const got = await fetch(again.presignGet("recordings/a1.webm"));
      expect(Buffer.from(await got.arrayBuffer())).toEqual(RECORDING);
    } finally {
      await again.close();
    }
  });

  it("moves the bodies of a state written with them into files", async () => {
    const old = await startObjectStore();
    old.put("notes/n1.txt", "a note");
    const state = JSON.parse(JSON.stringify(old.state()));
    await old.close();
    expect(state.objects[0][1].body).toBe(Buffer.from("a note").toString("base64"));

    const dir = folder();
    const store = await startObjectStore({ folder: dir, state });
    try {
      expect(readdirSync(dir)).toHaveLength(1);
      expect(JSON.stringify(store.state())).not.toContain(state.objects[0][1].body);
      const got = await fetch(store.presignGet("notes/n1.txt"));
      expect(await got.text()).toBe("a note");
    } finally {
      await store.close();
    }
  });
});
