// WebKitGTK's recorder writes fragmented MP4 whose header gives the length as 0; its own player
// then takes under a second for the whole and clamps seeks to it. The length is the sum of
// the samples' durations in the fragments, written here into the header.

interface Box {
  type: string;
  /** Where the box's content starts (after its header) and where the box ends. */
  start: number;
  end: number;
}

function boxes(view: DataView, at: number, end: number): Box[] {
  const found: Box[] = [];
  while (at + 8 <= end) {
    let size = view.getUint32(at);
    const type = String.fromCharCode(
      view.getUint8(at + 4),
      view.getUint8(at + 5),
      view.getUint8(at + 6),
      view.getUint8(at + 7),
    );
    let header = 8;
    if (size === 1) {
      if (at + 16 > end) break;
      size = Number(view.getBigUint64(at + 8));
      header = 16;
    } else if (size === 0) {
      size = end - at;
    }
    if (size < header || at + size > end) break;
    found.push({ type, start: at + header, end: at + size });
    at += size;
  }
  return found;
}

const child = (view: DataView, parent: Box, type: string) =>
  boxes(view, parent.start, parent.end).find((box) => box.type === type);

/** A full box's version and flags. */
const versionOf = (view: DataView, box: Box) => view.getUint8(box.start);
const flagsOf = (view: DataView, box: Box) => view.getUint32(box.start) & 0xffffff;

/** The samples' durations of one track fragment, in its track's time scale. */
function fragmentLength(view: DataView, traf: Box, trackDefault: number): number {
  let sampleDefault = trackDefault;
  let total = 0;
  for (const box of boxes(view, traf.start, traf.end)) {
    const flags = flagsOf(view, box);
    if (box.type === "tfhd") {
      let at = box.start + 8;
      if (flags & 0x01) at += 8;
      if (flags & 0x02) at += 4;
      if (flags & 0x08) sampleDefault = view.getUint32(at);
    } else if (box.type === "trun") {
      const count = view.getUint32(box.start + 4);
      let at = box.start + 8;
      if (flags & 0x01) at += 4;
      if (flags & 0x04) at += 4;
      const perSample = 4 * [0x100, 0x200, 0x400, 0x800].filter((bit) => flags & bit).length;
      for (let i = 0; i < count; i++, at += perSample) {
        if (!(flags & 0x100)) total += sampleDefault;
        else if (at + 4 <= box.end) total += view.getUint32(at);
      }
    }
  }
  return total;
}

/**
 * The recording with its length in its header: unchanged when the header has one or the file
 * is no fragmented MP4 of one track, null when it is no MP4 file.
 */
export function withMp4Duration(bytes: Uint8Array): Uint8Array | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const top = boxes(view, 0, bytes.length);
  if (top[0]?.type !== "ftyp") return null;
  const moov = top.find((box) => box.type === "moov");
  const mvhd = moov && child(view, moov, "mvhd");
  const traks = moov ? boxes(view, moov.start, moov.end).filter((box) => box.type === "trak") : [];
  const mdia = traks.length === 1 ? child(view, traks[0]!, "mdia") : undefined;
  const mdhd = mdia && child(view, mdia, "mdhd");
  if (!mvhd || !mdhd) return bytes;
  const long = versionOf(view, mvhd) === 1;
  const movieScale = view.getUint32(mvhd.start + (long ? 20 : 12));
  const stated = long ? Number(view.getBigUint64(mvhd.start + 24)) : view.getUint32(mvhd.start + 16);
  const trackScale = view.getUint32(mdhd.start + (versionOf(view, mdhd) === 1 ? 20 : 12));
  if (stated > 0 || movieScale === 0 || trackScale === 0) return bytes;
  const mvex = child(view, moov!, "mvex");
  const trex = mvex && child(view, mvex, "trex");
  const trackDefault = trex ? view.getUint32(trex.start + 12) : 0;
  let samples = 0;
  for (const moof of top.filter((box) => box.type === "moof"))
    for (const traf of boxes(view, moof.start, moof.end).filter((box) => box.type === "traf"))
      samples += fragmentLength(view, traf, trackDefault);
  if (samples === 0) return bytes;
  const length = Math.round((samples * movieScale) / trackScale);
  const out = bytes.slice();
  const written = new DataView(out.buffer);
  if (long) written.setBigUint64(mvhd.start + 24, BigInt(length));
  else written.setUint32(mvhd.start + 16, Math.min(length, 0xffffffff));
  const mehd = mvex && child(view, mvex, "mehd");
  if (mehd) {
    if (versionOf(view, mehd) === 1) written.setBigUint64(mehd.start + 4, BigInt(length));
    else written.setUint32(mehd.start + 4, Math.min(length, 0xffffffff));
  }
  return out;
}
