// How much audio a streamed recording holds so far, read from its container's own timestamps:
// WebM's cluster and block timecodes, or fragmented MP4's decode times and sample durations.
// The stand-in paces itself by this, not by how many frames carried it: a recorder on a busy
// machine sends fewer, longer slices.

const EBML_ID = 0x1a45dfa3;
const SEGMENT = 0x18538067;
const INFO = 0x1549a966;
const TIMECODE_SCALE = 0x2ad7b1;
const CLUSTER = 0x1f43b675;
const TIMECODE = 0xe7;
const BLOCK_GROUP = 0xa0;
const BLOCK = 0xa1;
const SIMPLE_BLOCK = 0xa3;
const ENTERED = new Set([SEGMENT, INFO, CLUSTER, BLOCK_GROUP]);

/** An EBML variable-length number at `at`: its length and value (null: unknown size). */
function vint(bytes, at, keepMarker) {
  if (at >= bytes.length) return null;
  const first = bytes[at];
  let length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) length += 1;
  if (length > 8 || at + length > bytes.length) return null;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i += 1) {
    value = value * 256 + bytes[at + i];
    if (bytes[at + i] !== 0xff) allOnes = false;
  }
  return { length, value: !keepMarker && allOnes ? null : value };
}

const uint = (bytes, from, to) => {
  let value = 0;
  for (let i = from; i < to; i += 1) value = value * 256 + bytes[i];
  return value;
};

export function audioClock() {
  let pending = Buffer.alloc(0);
  let skip = 0;
  let kind = null; // "webm" | "mp4" | "other"
  let seconds = 0;
  // WebM
  let scaleNs = 1_000_000;
  let clusterTime = 0;
  // MP4
  let timescale = 0;
  let trackDefault = 0;

  function webmStep() {
    const id = vint(pending, 0, true);
    const size = id && vint(pending, id.length, false);
    if (!id || !size) return false;
    const head = id.length + size.length;
    if (ENTERED.has(id.value) || id.value === EBML_ID) {
      if (id.value === EBML_ID) {
        if (size.value === null) return false;
        skip = size.value;
      }
      pending = pending.subarray(head);
      return true;
    }
    if (size.value === null) return false;
    if (id.value === TIMECODE || id.value === TIMECODE_SCALE || id.value === SIMPLE_BLOCK || id.value === BLOCK) {
      const wanted = id.value === TIMECODE || id.value === TIMECODE_SCALE ? size.value : Math.min(size.value, 12);
      if (pending.length < head + wanted) return false;
      const body = pending.subarray(head, head + wanted);
      if (id.value === TIMECODE) clusterTime = uint(body, 0, body.length);
      else if (id.value === TIMECODE_SCALE) scaleNs = uint(body, 0, body.length);
      else {
        const track = vint(body, 0, false);
        if (track && track.length + 2 <= body.length) {
          const relative = body.readInt16BE(track.length);
          seconds = Math.max(seconds, ((clusterTime + relative) * scaleNs) / 1e9);
        }
      }
    }
    pending = pending.subarray(head);
    skip = size.value;
    return true;
  }

  function mp4Box(type, box) {
    const view = new DataView(box.buffer, box.byteOffset, box.byteLength);
    const children = (from, to, each) => {
      while (from + 8 <= to) {
        const size = view.getUint32(from);
        if (size < 8 || from + size > to) return;
        each(String.fromCharCode(...box.subarray(from + 4, from + 8)), from + 8, from + size);
        from += size;
      }
    };
    const walk = (from, to) =>
      children(from, to, (name, start, end) => {
        const version = box[start];
        const flags = view.getUint32(start) & 0xffffff;
        if (["trak", "mdia", "mvex", "traf"].includes(name)) walk(start, end);
        else if (name === "mdhd") timescale = view.getUint32(start + (version === 1 ? 20 : 12));
        else if (name === "trex") trackDefault = view.getUint32(start + 12);
        else if (name === "tfhd")
          fragment.sample =
            flags & 0x08 ? view.getUint32(start + 8 + (flags & 1 ? 8 : 0) + (flags & 2 ? 4 : 0)) : trackDefault;
        else if (name === "tfdt")
          fragment.base = version === 1 ? Number(view.getBigUint64(start + 4)) : view.getUint32(start + 4);
        else if (name === "trun") {
          const count = view.getUint32(start + 4);
          let at = start + 8 + (flags & 0x01 ? 4 : 0) + (flags & 0x04 ? 4 : 0);
          const each = 4 * [0x100, 0x200, 0x400, 0x800].filter((bit) => flags & bit).length;
          for (let i = 0; i < count; i += 1, at += each)
            fragment.length += flags & 0x100 ? view.getUint32(at) : fragment.sample;
        }
      });
    const fragment = { base: 0, sample: trackDefault, length: 0 };
    walk(0, box.length);
    if (type === "moof" && timescale > 0) seconds = Math.max(seconds, (fragment.base + fragment.length) / timescale);
  }

  function mp4Step() {
    if (pending.length < 8) return false;
    let size = pending.readUInt32BE(0);
    const type = pending.subarray(4, 8).toString("latin1");
    let head = 8;
    if (size === 1) {
      if (pending.length < 16) return false;
      size = Number(pending.readBigUInt64BE(8));
      head = 16;
    }
    if (size < head) {
      kind = "other"; // a stream that is not boxes after all
      return false;
    }
    if (type === "moov" || type === "moof") {
      if (pending.length < size) return false;
      mp4Box(type, pending.subarray(head, size));
    }
    skip = size;
    return true;
  }

  return {
    get seconds() {
      return seconds;
    },
    /** @param {Buffer} bytes the stream's next bytes */
    feed(bytes) {
      if (kind === "other") return;
      pending = Buffer.concat([pending, bytes]);
      try {
        step();
      } catch {
        // Boxes or elements that lie about their sizes: no time can be read from here on.
        kind = "other";
        pending = Buffer.alloc(0);
      }
    },
  };

  function step() {
    for (;;) {
      if (skip > 0) {
        const dropped = Math.min(skip, pending.length);
        pending = pending.subarray(dropped);
        skip -= dropped;
        if (skip > 0) return;
      }
      if (kind === null) {
        if (pending.length < 8) return;
        kind =
          pending.readUInt32BE(0) === EBML_ID
            ? "webm"
            : pending.subarray(4, 8).toString("latin1") === "ftyp"
              ? "mp4"
              : "other";
      }
      if (kind === "other" || !(kind === "webm" ? webmStep() : mp4Step())) return;
    }
  }
}
