// Joins WebM recordings (one per take: each pause, resume or phone restart makes a new
// recorder, and so a new file) into one file that plays every take in order. Files put end
// to end are no WebM file: players stop at the second header. Here the first take's header
// and track are kept, every take's clusters are copied with their times moved past the
// takes before, and the whole length is written into the header.

import { concatBytes } from "./bytes";

const ID = {
  ebml: 0x1a45dfa3,
  segment: 0x18538067,
  info: 0x1549a966,
  timecodeScale: 0x2ad7b1,
  tracks: 0x1654ae6b,
  codecId: 0x86,
  cluster: 0x1f43b675,
  timecode: 0xe7,
  simpleBlock: 0xa3,
  blockGroup: 0xa0,
  block: 0xa1,
};

interface Element {
  id: number;
  /** Where the element's data starts and ends; the end is the buffer's for an unknown size. */
  start: number;
  end: number;
  headerStart: number;
  unknownSize: boolean;
}

/** Reads an element's id (marker kept) or size (marker cleared) at `at`; null past the end. */
function readVint(bytes: Uint8Array, at: number, keepMarker: boolean): { value: number; length: number } | null {
  const first = bytes[at];
  if (first === undefined || first === 0) return null;
  const length = Math.clz32(first) - 23;
  if (at + length > bytes.length) return null;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i++) {
    value = value * 256 + bytes[at + i]!;
    if (bytes[at + i] !== 0xff) allOnes = false;
  }
  return { value: !keepMarker && allOnes ? -1 : value, length };
}

/** The elements from `at` to `end`; stops at a truncated one (a recording cut mid-slice). */
function children(bytes: Uint8Array, at: number, end: number, levelOne = false): Element[] {
  const found: Element[] = [];
  while (at < end) {
    const id = readVint(bytes, at, true);
    const size = id && readVint(bytes, at + id.length, false);
    if (!id || !size) break;
    const start = at + id.length + size.length;
    const unknownSize = size.value < 0;
    let stop = unknownSize ? end : start + size.value;
    if (unknownSize && levelOne) {
      // A cluster of unknown size runs up to the next cluster (or the next top element).
      const inner = children(bytes, start, end).find((child) => child.id === ID.cluster || child.id === ID.info);
      if (inner) stop = inner.headerStart;
    }
    if (stop > end) break;
    found.push({ id: id.value, start, end: stop, headerStart: at, unknownSize });
    at = stop;
  }
  return found;
}

function readUint(bytes: Uint8Array, element: Element): number {
  let value = 0;
  for (let i = element.start; i < element.end; i++) value = value * 256 + bytes[i]!;
  return value;
}

interface Take {
  header: Uint8Array;
  tracks: Uint8Array;
  codec: string;
  timecodeScale: number;
  clusters: { timecode: number; blocks: Uint8Array[]; firstBlock: number; lastBlock: number }[];
}

function parseTake(bytes: Uint8Array): Take | null {
  const top = children(bytes, 0, bytes.length);
  const header = top.find((element) => element.id === ID.ebml);
  const segment = top.find((element) => element.id === ID.segment);
  if (!header || !segment) return null;
  const take: Take = {
    header: bytes.slice(header.headerStart, header.end),
    tracks: new Uint8Array(),
    codec: "",
    timecodeScale: 1_000_000,
    clusters: [],
  };
  for (const element of children(bytes, segment.start, segment.end, true)) {
    if (element.id === ID.info) {
      const scale = children(bytes, element.start, element.end).find((child) => child.id === ID.timecodeScale);
      if (scale) take.timecodeScale = readUint(bytes, scale);
    } else if (element.id === ID.tracks) {
      take.tracks = bytes.slice(element.headerStart, element.end);
      const codec = findDeep(bytes, element, ID.codecId);
      take.codec = codec ? new TextDecoder().decode(bytes.slice(codec.start, codec.end)) : "";
    } else if (element.id === ID.cluster) {
      const cluster = { timecode: 0, blocks: [] as Uint8Array[], firstBlock: Infinity, lastBlock: -Infinity };
      for (const child of children(bytes, element.start, element.end)) {
        if (child.unknownSize) continue;
        if (child.id === ID.timecode) cluster.timecode = readUint(bytes, child);
        if (child.id !== ID.simpleBlock && child.id !== ID.blockGroup) continue;
        const block = child.id === ID.simpleBlock ? child : findDeep(bytes, child, ID.block);
        if (!block || block.end - block.start < 4) continue;
        // Track number (a vint), then the 16-bit time relative to the cluster.
        const track = readVint(bytes, block.start, false);
        if (!track) continue;
        const view = new DataView(bytes.buffer, bytes.byteOffset + block.start + track.length, 2);
        const time = view.getInt16(0);
        cluster.firstBlock = Math.min(cluster.firstBlock, time);
        cluster.lastBlock = Math.max(cluster.lastBlock, time);
        cluster.blocks.push(bytes.slice(child.headerStart, child.end));
      }
      if (cluster.blocks.length > 0) take.clusters.push(cluster);
    }
  }
  return take.tracks.length > 0 ? take : null;
}

function findDeep(bytes: Uint8Array, parent: Element, id: number): Element | null {
  for (const child of children(bytes, parent.start, parent.end)) {
    if (child.id === id) return child;
    if (child.id === 0xae || child.id === ID.blockGroup) {
      const inner = findDeep(bytes, child, id);
      if (inner) return inner;
    }
  }
  return null;
}

function idBytes(id: number): number[] {
  const out: number[] = [];
  for (let value = id; value > 0; value = Math.floor(value / 256)) out.unshift(value & 0xff);
  return out;
}

/** An element with an 8-byte size. */
function element(id: number, ...parts: Uint8Array[]): Uint8Array {
  const size = parts.reduce((sum, part) => sum + part.length, 0);
  const head = [...idBytes(id), 0x01];
  for (let shift = 6; shift >= 0; shift--) head.push(Math.floor(size / 256 ** shift) & 0xff);
  return concatBytes([Uint8Array.from(head), ...parts]);
}

function uintElement(id: number, value: number): Uint8Array {
  const bytes: number[] = [];
  for (let rest = Math.round(value); bytes.length === 0 || rest > 0; rest = Math.floor(rest / 256)) {
    bytes.unshift(rest & 0xff);
  }
  return element(id, Uint8Array.from(bytes));
}

/** How long one block plays: the usual step between blocks, 20 ms when it cannot be told. */
function blockLength(take: Take, msPerTick: number): number {
  const steps = take.clusters
    .filter((cluster) => cluster.blocks.length > 1)
    .map((cluster) => (cluster.lastBlock - cluster.firstBlock) / (cluster.blocks.length - 1))
    .filter((step) => step > 0);
  return steps.length ? Math.min(...steps) : 20 / msPerTick;
}

export interface JoinedWebm {
  bytes: Uint8Array;
  /** The length in milliseconds. */
  durationMs: number;
}

/**
 * One WebM file of the takes played one after another; takes without a header (no WebM file
 * from their first byte) are left out, as their bytes cannot be read. Null when no take has a
 * header or the takes differ in codec or time scale (they cannot be one stream).
 */
export function joinWebmTakes(files: Uint8Array[]): JoinedWebm | null {
  const takes = files.map(parseTake).filter((take): take is Take => take !== null);
  const first = takes[0];
  const alike = (take: Take) => take.codec === first?.codec && take.timecodeScale === first.timecodeScale;
  if (!first || !takes.every(alike)) return null;
  const scale = first.timecodeScale;
  const msPerTick = scale / 1_000_000;
  const clusters: Uint8Array[] = [];
  let offset = 0;
  for (const take of takes) {
    let end = 0;
    for (const cluster of take.clusters) {
      clusters.push(element(ID.cluster, uintElement(ID.timecode, offset + cluster.timecode), ...cluster.blocks));
      end = Math.max(end, cluster.timecode + cluster.lastBlock);
    }
    if (take.clusters.length > 0) offset += end + blockLength(take, msPerTick);
  }
  const duration = new Uint8Array(8);
  new DataView(duration.buffer).setFloat64(0, offset);
  const info = element(
    ID.info,
    uintElement(ID.timecodeScale, scale),
    element(0x4d80, new TextEncoder().encode("Kelm")),
    element(0x5741, new TextEncoder().encode("Kelm")),
    element(0x4489, duration),
  );
  const segment = element(ID.segment, info, first.tracks, ...clusters);
  return { bytes: concatBytes([first.header, segment]), durationMs: offset * msPerTick };
}
