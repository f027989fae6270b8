// The object store on loopback: presigned PUT and GET addresses, checked the way the
// real store checks them (signature, expiry, the signed Content-Type, the required
// server-side-encryption header), with XML error bodies.

import { createHash, createHmac, randomBytes, randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sendJson, sendText, startServer } from "./http-kit.mjs";

const BUCKET = "kelm-bucket";

/** The setting that slows the store's reading of each upload, as a slow line would. */
export const STORE_BPS_SETTING = "KELM_STANDIN_STORE_BPS";

/** The setting that has the store stop reading each upload for a while, as a line that stops. */
export const STORE_STOP_SETTING = "KELM_STANDIN_STORE_STOP";

/** A setting of the stand-ins that cannot be used: said as it is, without a stack. */
export class SettingError extends Error {
  name = "SettingError";
}

/**
 * The reading speed `KELM_STANDIN_STORE_BPS` sets, in bits per second; null (full speed) when it
 * is unset or empty.
 */
export function storeBitsPerSecond(env = process.env) {
  const text = (env[STORE_BPS_SETTING] ?? "").trim();
  if (text === "") return null;
  const value = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!Number.isSafeInteger(value) || value <= 0) {
    throw new SettingError(
      `${STORE_BPS_SETTING} is "${env[STORE_BPS_SETTING]}": give the object store's reading speed as a whole number of bits per second above 0 (500000 for 0.5 Mbit/s), or leave it unset for full speed.`,
    );
  }
  return value;
}

/**
 * The stop `KELM_STANDIN_STORE_STOP` sets ("BYTES:SECONDS"): after that many bytes of each
 * upload the store reads nothing for that long. Null (no stop) when it is unset or empty.
 */
export function storeStop(env = process.env) {
  const text = (env[STORE_STOP_SETTING] ?? "").trim();
  if (text === "") return null;
  const parts = /^(\d+):(\d+)$/.exec(text);
  const [afterBytes, seconds] = parts ? [Number(parts[1]), Number(parts[2])] : [NaN, NaN];
  if (!(Number.isSafeInteger(afterBytes) && afterBytes > 0 && Number.isSafeInteger(seconds) && seconds > 0)) {
    throw new SettingError(
      `${STORE_STOP_SETTING} is "${env[STORE_STOP_SETTING]}": give the bytes of each upload after which the object store stops reading and the seconds it stops for, as two whole numbers above 0 (6000000:60 stops for a minute after 6 MB), or leave it unset for no stop.`,
    );
  }
  return { afterBytes, ms: seconds * 1000 };
}

function xmlError(code, message, requestId) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message><RequestId>${requestId}</RequestId></Error>`;
}

/**
 * `options.state`: what state() of an earlier run returned (its key and objects).
 * `options.folder`: each object's body is written once, when it is stored, to a file of its own
 * there, and state() names the file instead of holding the body (a recording is megabytes).
 * `options.bitsPerSecond`: how fast each upload is read at most; by default what
 * `KELM_STANDIN_STORE_BPS` sets (a bad value fails the start), else full speed. On loopback the
 * sender's socket still takes some 4 MB at once, which it counts as sent before the store reads it.
 * `options.stop` ({afterBytes, ms}): the store reads nothing of each upload for `ms` once it has
 * read `afterBytes` (to the chunk); by default what `KELM_STANDIN_STORE_STOP` sets, else none.
 */
export async function startObjectStore(options = {}) {
  const bitsPerSecond = options.bitsPerSecond !== undefined ? options.bitsPerSecond : storeBitsPerSecond();
  const stop = options.stop !== undefined ? options.stop : storeStop();
  const secret = options.state?.secret ?? randomBytes(16).toString("hex");
  const folder = options.folder;
  if (folder) mkdirSync(folder, { recursive: true });
  const fileOf = (key) => createHash("sha256").update(key).digest("hex");
  /** @type {Map<string, {body: Buffer, contentType: string, sse: string | undefined, file?: string}>} */
  const objects = new Map();
  const keep = (key, object) => {
    if (folder) {
      const file = fileOf(key);
      writeFileSync(join(folder, `${file}.new`), object.body);
      renameSync(join(folder, `${file}.new`), join(folder, file));
      object = { ...object, file };
    }
    objects.set(key, object);
  };
  for (const [key, o] of options.state?.objects ?? []) {
    const { body, file, ...rest } = o;
    if (file && folder && existsSync(join(folder, file))) {
      objects.set(key, { ...rest, file, body: readFileSync(join(folder, file)) });
    } else if (body !== undefined) {
      // A state written before the store kept its bodies in files.
      keep(key, { ...rest, body: Buffer.from(body, "base64") });
    }
  }
  const sign = (...parts) => createHmac("sha256", secret).update(parts.join("\n")).digest("hex");

  const fail = (res, status, code, message) => {
    const requestId = randomUUID().replace(/-/g, "").slice(0, 16).toUpperCase();
    sendText(res, status, xmlError(code, message, requestId), "application/xml", { "x-amz-request-id": requestId });
  };

  // POST /control/refuse-puts?count=N: the next N uploads are answered 503, as a store that is
  // down answers; the answer says how many were refused so far.
  let refusing = 0;
  let refused = 0;

  const base = await startServer(
    "object-store",
    (record, _req, res) => {
      if (record.method === "POST" && record.path === "/control/refuse-puts") {
        refusing = Math.max(0, Number(record.query.get("count")) || 0);
        return sendJson(res, 200, { refused });
      }
      const prefix = `/${BUCKET}/`;
      if (!record.path.startsWith(prefix)) return fail(res, 404, "NoSuchBucket", "The specified bucket does not exist");
      const key = decodeURIComponent(record.path.slice(prefix.length));
      const expires = Number(record.query.get("X-Amz-Expires-At"));
      const signature = record.query.get("X-Amz-Signature") ?? "";
      if (record.method === "PUT" && refusing > 0) {
        refusing -= 1;
        refused += 1;
        return fail(res, 503, "ServiceUnavailable", "Please reduce your request rate.");
      }
      if (record.method === "PUT") {
        const signedType = record.query.get("X-Amz-Content-Type") ?? "";
        if (signature !== sign("PUT", key, signedType, expires)) {
          return fail(
            res,
            403,
            "SignatureDoesNotMatch",
            "The request signature we calculated does not match the signature you provided.",
          );
        }
        // As a store does: an upload that arrived in time is taken, however long its body takes.
        if (!(expires > record.arrivedAt)) return fail(res, 403, "AccessDenied", "Request has expired");
        if ((record.headers["content-type"] ?? "") !== signedType) {
          return fail(
            res,
            403,
            "SignatureDoesNotMatch",
            "The request signature we calculated does not match the signature you provided. Check your key and signing method.",
          );
        }
        const sse = record.headers["x-amz-server-side-encryption"];
        if (sse !== "AES256") {
          return fail(res, 400, "InvalidArgument", "Server Side Encryption with AES256 is required by bucket policy");
        }
        keep(key, { body: record.raw, contentType: signedType, sse });
        res.writeHead(200, { ETag: `"${sign(key).slice(0, 32)}"` });
        res.end();
        return;
      }
      if (record.method === "GET") {
        if (signature !== sign("GET", key, expires)) {
          return fail(
            res,
            403,
            "SignatureDoesNotMatch",
            "The request signature we calculated does not match the signature you provided.",
          );
        }
        if (!(expires > Date.now())) return fail(res, 403, "AccessDenied", "Request has expired");
        const object = objects.get(key);
        if (!object) return fail(res, 404, "NoSuchKey", "The specified key does not exist.");
        // Byte ranges as the real store answers them: media elements seek with them.
        const range = /^bytes=(\d*)-(\d*)$/.exec(record.headers.range ?? "");
        const size = object.body.length;
        if (range && (range[1] || range[2])) {
          let start = range[1] ? Number(range[1]) : size - Number(range[2]);
          let end = range[1] && range[2] ? Number(range[2]) : size - 1;
          start = Math.max(0, start);
          end = Math.min(end, size - 1);
          if (start > end || start >= size) {
            res.writeHead(416, { "Content-Range": `bytes */${size}` });
            res.end();
            return;
          }
          res.writeHead(206, {
            "Content-Type": object.contentType,
            "Cache-Control": "no-store",
            "Accept-Ranges": "bytes",
            "Content-Range": `bytes ${start}-${end}/${size}`,
            "Content-Length": String(end - start + 1),
          });
          res.end(object.body.subarray(start, end + 1));
          return;
        }
        res.writeHead(200, {
          "Content-Type": object.contentType,
          "Cache-Control": "no-store",
          "Accept-Ranges": "bytes",
        });
        res.end(object.body);
        return;
      }
      return fail(res, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
    },
    { port: options.port, bitsPerSecond, stop },
  );

  const address = (key) => `${base.url}/${BUCKET}/${key.split("/").map(encodeURIComponent).join("/")}`;

  return {
    ...base,
    objects,
    /** How fast each upload is read at most; null for full speed. */
    bitsPerSecond,
    /** Where and for how long the store stops reading each upload; null for no stop. */
    stop,
    /** What a later run starts from (JSON-ready); its presigned addresses stay good. */
    state() {
      return {
        secret,
        objects: [...objects].map(([key, { body, ...o }]) => [
          key,
          o.file ? o : { ...o, body: body.toString("base64") },
        ]),
      };
    },
    /** A one-PUT address signed for `contentType`. */
    presignPut(key, contentType, ttlMs = 15 * 60_000) {
      const expires = Date.now() + ttlMs;
      const query = new URLSearchParams({
        "X-Amz-Content-Type": contentType,
        "X-Amz-Expires-At": String(expires),
        "X-Amz-SignedHeaders": "content-type;x-amz-server-side-encryption",
        "X-Amz-Signature": sign("PUT", key, contentType, expires),
      });
      return `${address(key)}?${query}`;
    },
    presignGet(key, ttlMs = 15 * 60_000) {
      const expires = Date.now() + ttlMs;
      const query = new URLSearchParams({
        "X-Amz-Expires-At": String(expires),
        "X-Amz-Signature": sign("GET", key, expires),
      });
      return `${address(key)}?${query}`;
    },
    /** Stores an object directly, as the service does for what it writes itself. */
    put(key, body, contentType = "application/octet-stream") {
      keep(key, { body: Buffer.from(body), contentType, sse: "AES256" });
    },
  };
}
