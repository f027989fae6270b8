// Joins fragmented MP4 recordings (one per take, as WebKit's recorder writes them) into one
// fragmented file that plays every take in order. Takes put end to end are no such file: a
// second header mid-file and decode times that start again at 0. Here the first take's header
// is kept once, every take's fragments follow with their decode times moved past the takes
// before and their sequence numbers running on, and the whole length is written into the header.

import { concatBytes, sameBytes } from "./bytes";
import { boxes, child, fragmentLength, flagsOf, versionOf, type Box } from "./mp4Boxes";
import { withMp4Duration } from "./mp4Duration";

interface Fragment {
  moof: Box;
  mdat: Box;
  /** Its decode time and length, in the track's time scale. */
  time: number;
  length: number;
}

interface Take {
  bytes: Uint8Array;
  ftyp: Box;
  moov: Box;
  trackId: number;
  scale: number;
  /** The sample description: takes of one stream have the same codec and its setup. */
  description: Uint8Array;
  fragments: Fragment[];
}

/** A take without its header cannot be read; one of another shape cannot join the others. */
type Parsed = Take | "headerless" | "unjoinable";

const path = (view: DataView, from: Box | undefined, ...types: string[]) =>
  types.reduce<Box | undefined>((box, type) => box && child(view, box, type), from);

function parseTake(bytes: Uint8Array): Parsed {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const top = boxes(view, 0, bytes.length);
  const ftyp = top.find((box) => box.type === "ftyp");
  const moov = top.find((box) => box.type === "moov");
  if (!ftyp || !moov) return "headerless";
  const traks = boxes(view, moov.start, moov.end).filter((box) => box.type === "trak");
  if (traks.length !== 1) return "unjoinable";
  const tkhd = path(view, traks[0], "tkhd");
  const mdhd = path(view, traks[0], "mdia", "mdhd");
  const stsd = path(view, traks[0], "mdia", "minf", "stbl", "stsd");
  if (!tkhd || !mdhd || !stsd) return "unjoinable";
  const trex = path(view, moov, "mvex", "trex");
  const trackDefault = trex ? view.getUint32(trex.start + 12) : 0;
  const take: Take = {
    bytes,
    ftyp,
    moov,
    trackId: view.getUint32(tkhd.start + (versionOf(view, tkhd) === 1 ? 20 : 12)),
    scale: view.getUint32(mdhd.start + (versionOf(view, mdhd) === 1 ? 20 : 12)),
    description: bytes.slice(stsd.start, stsd.end),
    fragments: [],
  };
  for (const [i, moof] of top.entries()) {
    // WebKit's recorder ends a take with its last fragment's header twice: the one right before
    // the data is the fragment, the other points into it.
    const mdat = top[i + 1];
    if (moof.type !== "moof" || mdat?.type !== "mdat") continue;
    const trafs = boxes(view, moof.start, moof.end).filter((box) => box.type === "traf");
    const tfhd = trafs.length === 1 ? child(view, trafs[0]!, "tfhd") : undefined;
    const tfdt = trafs.length === 1 ? child(view, trafs[0]!, "tfdt") : undefined;
    if (!tfhd || !tfdt || view.getUint32(tfhd.start + 4) !== take.trackId) return "unjoinable";
    const time =
      versionOf(view, tfdt) === 1 ? Number(view.getBigUint64(tfdt.start + 4)) : view.getUint32(tfdt.start + 4);
    take.fragments.push({ moof, mdat, time, length: fragmentLength(view, trafs[0]!, trackDefault) });
  }
  return take;
}

/** The header with no length stated: the joined file's is written from its samples. */
function headerOf(take: Take): Uint8Array {
  const moov = take.bytes.slice(take.moov.at, take.moov.end);
  const view = new DataView(moov.buffer);
  const root = boxes(view, 0, moov.length)[0]!;
  const clear = (box: Box | undefined, v0: number, v1: number) => {
    if (!box) return;
    if (versionOf(view, box) === 1) view.setBigUint64(box.start + v1, 0n);
    else view.setUint32(box.start + v0, 0);
  };
  clear(child(view, root, "mvhd"), 16, 24);
  clear(path(view, root, "mvex", "mehd"), 4, 4);
  const trak = child(view, root, "trak");
  clear(path(view, trak, "tkhd"), 20, 28);
  clear(path(view, trak, "mdia", "mdhd"), 16, 24);
  return moov;
}

export interface JoinedMp4 {
  bytes: Uint8Array;
  /** The length in milliseconds. */
  durationMs: number;
}

/**
 * One fragmented MP4 file of the takes played one after another; takes without a header are
 * left out (their bytes cannot be read). Null when no take has a header, or the takes cannot be
 * one stream (another codec setup, time scale or track, or a time past the header's field).
 */
export function joinMp4Takes(files: Uint8Array[]): JoinedMp4 | null {
  const parsed = files.map(parseTake);
  if (parsed.includes("unjoinable")) return null;
  const takes = parsed.filter((take): take is Take => typeof take !== "string");
  const first = takes[0];
  const alike = (take: Take) =>
    take.scale === first!.scale && take.trackId === first!.trackId && sameBytes(take.description, first!.description);
  if (!first || !takes.every(alike)) return null;
  const parts = [first.bytes.slice(first.ftyp.at, first.ftyp.end), headerOf(first)];
  let at = parts[0]!.length + parts[1]!.length;
  let sequence = 0;
  const origin = first.fragments[0]?.time ?? 0;
  let time = origin;
  for (const take of takes) {
    if (take.fragments.length === 0) continue;
    const start = Math.min(...take.fragments.map((fragment) => fragment.time));
    const end = Math.max(...take.fragments.map((fragment) => fragment.time + fragment.length));
    for (const fragment of take.fragments) {
      const moof = take.bytes.slice(fragment.moof.at, fragment.moof.end);
      const view = new DataView(moof.buffer);
      const root = boxes(view, 0, moof.length)[0]!;
      view.setUint32(child(view, root, "mfhd")!.start + 4, ++sequence);
      const traf = child(view, root, "traf")!;
      const tfhd = child(view, traf, "tfhd")!;
      // An explicit base offset counts from the file's start, and the fragment moves.
      if (flagsOf(view, tfhd) & 0x01) {
        const base = view.getBigUint64(tfhd.start + 8);
        view.setBigUint64(tfhd.start + 8, base + BigInt(at - fragment.moof.at));
      }
      const tfdt = child(view, traf, "tfdt")!;
      const moved = time + fragment.time - start;
      if (versionOf(view, tfdt) === 1) view.setBigUint64(tfdt.start + 4, BigInt(moved));
      else if (moved > 0xffffffff) return null;
      else view.setUint32(tfdt.start + 4, moved);
      const mdat = take.bytes.subarray(fragment.mdat.at, fragment.mdat.end);
      parts.push(moof, mdat);
      at += moof.length + mdat.length;
    }
    time += end - start;
  }
  const joined = concatBytes(parts);
  return { bytes: withMp4Duration(joined) ?? joined, durationMs: ((time - origin) / first.scale) * 1000 };
}
