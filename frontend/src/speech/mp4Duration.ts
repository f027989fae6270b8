// WebKitGTK's recorder writes fragmented MP4 whose header gives the length as 0; its own player
// then takes under a second for the whole and clamps seeks to it. The length is the sum of
// the samples' durations in the fragments, written here into the header.

import { boxes, child, fragmentLength, versionOf } from "./mp4Boxes";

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
