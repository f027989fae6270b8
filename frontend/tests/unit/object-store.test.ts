import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { startStandIns } from "../standins/cloud.mjs";
import http from "node:http";
import { startObjectStore, storeBitsPerSecond, storeStop } from "../standins/object-store.mjs";
import { cutUpload } from "../standins/cut-upload.mjs";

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

/** Waits on the condition itself, with a bound for a hung stand-in only. */
async function until<T>(read: () => T, accept: (value: T) => boolean, timeoutMs = 30_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting; last value ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe("an upload to the object store stand-in", () => {
  it("cut mid-body stores nothing and leaves the store answering; the same address then takes the whole body", async () => {
    const store = await startObjectStore();
    try {
      const address = store.presignPut("appointments/a1/r.webm", "audio/webm");
      await cutUpload(address, {
        size: RECORDING.length,
        sent: 64 * 1024,
        // Cut once the store holds part of the body.
        readyToCut: () =>
          until(
            () => store.bodies.at(-1)?.bytes ?? 0,
            (bytes) => bytes > 0,
          ),
      });
      const [cut] = await until(
        () => store.bodies.filter((body) => body.method === "PUT"),
        (puts) => puts[0]?.state !== "reading",
      );
      expect(cut).toMatchObject({ state: "cut" });
      expect(cut!.bytes).toBeGreaterThan(0);
      expect(cut!.bytes).toBeLessThan(RECORDING.length);
      expect(store.objects.size).toBe(0);
      expect(store.requestsTo("PUT", "/kelm-bucket/appointments/a1/r.webm")).toHaveLength(0);

      expect((await upload(address, RECORDING)).status).toBe(200);
      expect([...store.objects.keys()]).toEqual(["appointments/a1/r.webm"]);
      expect(store.objects.get("appointments/a1/r.webm")!.body).toEqual(RECORDING);
    } finally {
      await store.close();
    }
  });

  it("slowed to a rate is read no faster than that rate, and whole", async () => {
    // 80 kB/s: the recording's 256 KiB take over three seconds.
    const bitsPerSecond = 640_000;
    const store = await startObjectStore({ bitsPerSecond });
    try {
      const expectedMs = ((RECORDING.length * 8) / bitsPerSecond) * 1000;
      const sentAt = Date.now();
      expect((await upload(store.presignPut("appointments/a2/r.webm", "audio/webm"), RECORDING)).status).toBe(200);
      const tookMs = Date.now() - sentAt;
      const [read] = store.bodies.filter((body) => body.method === "PUT");
      expect(read).toMatchObject({ state: "read", bytes: RECORDING.length });
      // The store held the stream back for the time the rate gives the bytes, and the upload
      // took at least that long; a busy machine only makes it longer.
      expect(read!.pausedMs).toBeGreaterThanOrEqual(expectedMs - 1);
      expect(read!.readMs).toBeGreaterThanOrEqual(expectedMs * 0.9);
      expect(tookMs).toBeGreaterThanOrEqual(expectedMs * 0.9);
      expect(store.objects.get("appointments/a2/r.webm")!.body).toEqual(RECORDING);
    } finally {
      await store.close();
    }
  });

  it("stopped after some bytes reads nothing for that long, then goes on at its rate, and takes the body whole", async () => {
    const bitsPerSecond = 8_000_000;
    const stop = { afterBytes: 100_000, ms: 1500 };
    const store = await startObjectStore({ bitsPerSecond, stop });
    try {
      const sentAt = Date.now();
      expect((await upload(store.presignPut("appointments/a3/r.webm", "audio/webm"), RECORDING)).status).toBe(200);
      const tookMs = Date.now() - sentAt;
      const [read] = store.bodies.filter((body) => body.method === "PUT");
      expect(read).toMatchObject({ state: "read", bytes: RECORDING.length, stoppedMs: 1500 });
      // Stopped once, at the chunk that reached the bytes.
      expect(read!.stoppedAt).toBeGreaterThanOrEqual(100_000);
      expect(read!.stoppedAt).toBeLessThan(100_000 + 65_536);
      // The stop gave the rate no credit: the bytes after it were paused for as before it.
      expect(read!.pausedMs).toBeGreaterThanOrEqual(((RECORDING.length * 8) / bitsPerSecond) * 1000 - 1);
      expect(read!.readMs).toBeGreaterThanOrEqual(1500);
      expect(tookMs).toBeGreaterThanOrEqual(1500);
      expect(store.objects.get("appointments/a3/r.webm")!.body).toEqual(RECORDING);
    } finally {
      await store.close();
    }
  });

  it("is never cut by the server's own time limit, in any stand-in", async () => {
    // Node's default answers 408 to a request still arriving after 300 s.
    const standIns = await startStandIns();
    try {
      for (const { server } of [standIns.store, standIns.cloud, standIns.relay]) {
        expect(server.requestTimeout).toBe(0);
        expect(server.timeout).toBe(0);
      }
    } finally {
      await standIns.close();
    }
  });
});

describe("KELM_STANDIN_STORE_BPS", () => {
  afterEach(() => vi.unstubAllEnvs());

  it.each([
    [undefined, null],
    ["", null],
    ["500000", 500_000],
    [" 68000 ", 68_000],
  ])("%j reads the uploads at %j bits per second (null: full speed)", async (value, expected) => {
    expect(storeBitsPerSecond(value === undefined ? {} : { KELM_STANDIN_STORE_BPS: value })).toBe(expected);
    vi.stubEnv("KELM_STANDIN_STORE_BPS", value);
    const store = await startObjectStore();
    try {
      expect(store.bitsPerSecond).toBe(expected);
    } finally {
      await store.close();
    }
  });

  it.each(["fast", "0", "-500000", "1.5", "5e5", "500 000", "0x10"])(
    "%j stops the start with a clear error",
    async (value) => {
      const said = `KELM_STANDIN_STORE_BPS is "${value}": give the object store's reading speed as a whole number of bits per second above 0 (500000 for 0.5 Mbit/s), or leave it unset for full speed.`;
      expect(() => storeBitsPerSecond({ KELM_STANDIN_STORE_BPS: value })).toThrow(said);
      vi.stubEnv("KELM_STANDIN_STORE_BPS", value);
      await expect(startStandIns()).rejects.toThrow(said);
    },
  );
});

describe("KELM_STANDIN_STORE_STOP", () => {
  afterEach(() => vi.unstubAllEnvs());

  it.each([
    [undefined, null],
    ["", null],
    ["6000000:60", { afterBytes: 6_000_000, ms: 60_000 }],
    [" 1:1 ", { afterBytes: 1, ms: 1000 }],
  ])("%j stops each upload's reading as %j (null: no stop)", async (value, expected) => {
    expect(storeStop(value === undefined ? {} : { KELM_STANDIN_STORE_STOP: value })).toEqual(expected);
    vi.stubEnv("KELM_STANDIN_STORE_STOP", value);
    const store = await startObjectStore();
    try {
      expect(store.stop).toEqual(expected);
    } finally {
      await store.close();
    }
  });

  it.each([
    "60",
    "6000000",
    "6000000:",
    ":60",
    "0:60",
    "6000000:0",
    "6e6:60",
    "6000000:1.5",
    "-1:60",
    "6000000 : 60",
    "1:2:3",
  ])("%j stops the start with a clear error", async (value) => {
    const said = `KELM_STANDIN_STORE_STOP is "${value}": give the bytes of each upload after which the object store stops reading and the seconds it stops for, as two whole numbers above 0 (6000000:60 stops for a minute after 6 MB), or leave it unset for no stop.`;
    expect(() => storeStop({ KELM_STANDIN_STORE_STOP: value })).toThrow(said);
    vi.stubEnv("KELM_STANDIN_STORE_STOP", value);
    await expect(startStandIns()).rejects.toThrow(said);
  });
});

/**
 * A PUT of `body` whose second half goes only once `hold` has settled: a body that is still
 * arriving then. Gives the store's answer.
 */
function heldUpload(address: string, body: Buffer, hold: () => Promise<unknown>) {
  return new Promise<{ status: number; text: string }>((resolve, reject) => {
    const request = http.request(address, {
      method: "PUT",
      headers: {
        "Content-Type": "audio/webm",
        "x-amz-server-side-encryption": "AES256",
        "Content-Length": body.length,
      },
    });
    request.on("error", reject);
    request.on("response", (answer) => {
      let text = "";
      answer.setEncoding("utf8");
      answer.on("data", (chunk: string) => (text += chunk));
      answer.on("end", () => resolve({ status: answer.statusCode ?? 0, text }));
    });
    const half = body.length >> 1;
    request.write(body.subarray(0, half), () => {
      hold().then(
        () => request.end(body.subarray(half)),
        (failure: unknown) => {
          request.destroy();
          reject(failure);
        },
      );
    });
  });
}

describe("an upload address's expiry", () => {
  // Short lives, so that the test need not wait a quarter of an hour for one to pass.
  const expiresAt = (address: string) => Number(new URL(address).searchParams.get("X-Amz-Expires-At"));
  const passed = (at: number) =>
    until(
      () => Date.now(),
      (now) => now > at,
      30_000,
    );

  it("is checked when the upload arrives: one that starts in time and ends after it is taken whole", async () => {
    const store = await startObjectStore();
    try {
      const address = store.presignPut("appointments/a4/r.webm", "audio/webm", 3000);
      const expires = expiresAt(address);
      const answer = await heldUpload(address, RECORDING, async () => {
        await until(
          () => store.bodies.at(-1)?.bytes ?? 0,
          (bytes) => bytes > 0,
        );
        await passed(expires);
      });
      expect(answer).toEqual({ status: 200, text: "" });
      const [arrived] = store.requestsTo("PUT", "/kelm-bucket/appointments/a4/r.webm");
      expect(arrived!.arrivedAt).toBeLessThan(expires);
      expect(arrived!.at).toBeGreaterThan(expires);
      expect(store.objects.get("appointments/a4/r.webm")!.body).toEqual(RECORDING);
    } finally {
      await store.close();
    }
  });

  it("refuses one that arrives after it", async () => {
    const store = await startObjectStore();
    try {
      const address = store.presignPut("appointments/a5/r.webm", "audio/webm", 1);
      await passed(expiresAt(address));
      const refused = await upload(address, RECORDING);
      expect([refused.status, await refused.text()]).toEqual([
        403,
        expect.stringContaining("<Code>AccessDenied</Code><Message>Request has expired</Message>"),
      ]);
      expect(store.objects.size).toBe(0);
    } finally {
      await store.close();
    }
  });
});
