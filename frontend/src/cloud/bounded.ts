// How long the page waits for the cloud, its relay and its object store. A request not answered
// in time (its answer read whole included) fails as a dropped connection does, with a TypeError as
// fetch gives one, so whatever handles a network failure handles it: a store or proxy that took a
// request and went quiet can no longer hold a caller for ever.

/** Any request's time: connecting on a poor line, a busy service's answer, an answer of some MiB. */
export const REQUEST_BASE_MS = 30_000;
/** Added for each MiB sent: an uplink of about 0.8 Mbit/s, as a poor or shared practice line gives. */
export const REQUEST_MS_PER_MIB = 10_000;

const MIB = 1024 * 1024;

// Who did not answer, as the user reads it.
export const CLOUD_SERVICE = "The cloud service";
export const RELAY_SERVICE = "The relay service";
export const OBJECT_STORE = "The object store";

/** The slowest uplink an upload that keeps moving is left to finish on, in bits per second. */
export const UPLOAD_FLOOR_BITS_PER_S = 100_000;
/**
 * What the line's buffers may still hold when the last byte has left the page: the sending
 * system's socket buffer grows to some MiB (on loopback at once), and the store reads them at the
 * line's pace before it can answer.
 */
export const UPLOAD_BUFFERED_BYTES = 4 * 1024 * 1024;
/** A line that stops for this long and then goes on is not given up on. */
export const UPLOAD_LINE_STOP_MS = 60_000;
/**
 * The engine tells of progress as it writes into its socket, not as the line carries the bytes:
 * once the socket's buffer is full it hears of the line moving again only when a part of that
 * buffer has drained (about a third of 4 MiB seen). This is that part, with room to spare.
 */
export const UPLOAD_BURST_BYTES = 2 * 1024 * 1024;

/** How long `bytes` take at the floor's rate. */
function atFloorMs(bytes: number): number {
  return Math.ceil(((Math.max(0, bytes) * 8) / UPLOAD_FLOOR_BITS_PER_S) * 1000);
}

/**
 * An upload is bound by its progress instead: a slow line moves a long recording for minutes, a
 * dead one moves no byte. Past this since the last progress (or the start) it fails as a dropped
 * connection: a line stop, then a burst drained at the floor's rate. Whole seconds, as it is said.
 */
export const UPLOAD_STALL_MS = Math.ceil((UPLOAD_LINE_STOP_MS + atFloorMs(UPLOAD_BURST_BYTES)) / 1000) * 1000;

/** A request whose bound passed before it was answered. */
export class RequestTimeout extends TypeError {
  constructor(service: string, boundMs: number, what = "did not answer within") {
    super(`${service} ${what} ${Math.round(boundMs / 1000)} s.`);
    this.name = "RequestTimeout";
  }
}

/** How long a request that sends `bodyBytes` may take. */
export function requestBoundMs(bodyBytes: number): number {
  return REQUEST_BASE_MS + Math.ceil((Math.max(0, bodyBytes) / MIB) * REQUEST_MS_PER_MIB);
}

/** The size of a request body as it goes out. */
export function bodyBytes(body: BodyInit | null | undefined): number {
  if (body === null || body === undefined) return 0;
  if (typeof body === "string") return new TextEncoder().encode(body).byteLength;
  if (body instanceof Blob) return body.size;
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return body.byteLength;
  return 0;
}

/**
 * One fetch and the reading of its answer by `read`, within the bound for what it sends; past it,
 * the request is aborted and fails with a RequestTimeout naming `service`.
 */
export async function boundedFetch<T>(
  service: string,
  url: string,
  init: RequestInit,
  read: (answer: Response) => Promise<T>,
): Promise<T> {
  const boundMs = requestBoundMs(bodyBytes(init.body));
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The race holds even where a fetch does not heed its signal.
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      const failure = new RequestTimeout(service, boundMs);
      reject(failure);
      abort.abort(failure);
    }, boundMs);
  });
  try {
    return await Promise.race([fetch(url, { ...init, signal: abort.signal }).then(read), late]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * How long after the last byte of `bodyBytes` left the store may take to answer: what the line's
 * buffers still hold drains at the floor's rate, and the line may stop meanwhile.
 */
export function uploadAnswerBoundMs(bodyBytes: number): number {
  return REQUEST_BASE_MS + UPLOAD_LINE_STOP_MS + atFloorMs(Math.min(bodyBytes, UPLOAD_BUFFERED_BYTES));
}

/** The whole time an upload of `bodyBytes` may take: moving at the floor's rate, with one stall's time to spare. */
export function uploadAllowanceMs(bodyBytes: number): number {
  return REQUEST_BASE_MS + UPLOAD_STALL_MS + atFloorMs(bodyBytes);
}

/**
 * A PUT of `body` through XMLHttpRequest, whose upload events tell its progress, which fetch does
 * not. It fails with a RequestTimeout once no progress was told for UPLOAD_STALL_MS, once the
 * answer has not come within uploadAnswerBoundMs after the last byte, or past uploadAllowanceMs;
 * with a TypeError when the connection fails. Any answer is given with its status and text.
 */
export function progressBoundedPut(
  service: string,
  url: string,
  headers: Record<string, string>,
  body: Blob,
): Promise<{ status: number; text: string }> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    let step: ReturnType<typeof setTimeout> | undefined;
    const allowanceMs = uploadAllowanceMs(body.size);
    const whole = setTimeout(
      () => fail(new RequestTimeout(service, allowanceMs, "did not take the upload within")),
      allowanceMs,
    );
    const settle = () => {
      clearTimeout(step);
      clearTimeout(whole);
    };
    const fail = (failure: Error) => {
      settle();
      reject(failure);
      xhr.abort();
    };
    const within = (ms: number, failure: () => Error) => {
      clearTimeout(step);
      step = setTimeout(() => fail(failure()), ms);
    };
    const stalled = () => new RequestTimeout(service, UPLOAD_STALL_MS, "took no more of the upload for");
    let moved = 0;
    xhr.upload.addEventListener("progress", (event) => {
      if (event.loaded <= moved) return;
      moved = event.loaded;
      within(UPLOAD_STALL_MS, stalled);
    });
    const answerMs = uploadAnswerBoundMs(body.size);
    xhr.upload.addEventListener("load", () => within(answerMs, () => new RequestTimeout(service, answerMs)));
    xhr.addEventListener("load", () => {
      settle();
      resolve({ status: xhr.status, text: xhr.responseText });
    });
    xhr.addEventListener("error", () => fail(new TypeError(`${service} could not be reached.`)));
    try {
      xhr.open("PUT", url);
      for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
      within(UPLOAD_STALL_MS, stalled);
      xhr.send(body);
    } catch (failure) {
      fail(failure instanceof Error ? failure : new TypeError(String(failure)));
    }
  });
}
