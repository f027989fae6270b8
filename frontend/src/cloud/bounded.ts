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

/** A request whose bound passed before it was answered. */
export class RequestTimeout extends TypeError {
  constructor(service: string, boundMs: number) {
    super(`${service} did not answer within ${Math.round(boundMs / 1000)} s.`);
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
