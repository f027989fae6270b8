// Reading the boxes of an MP4 file: what the recording's length and the join of takes share.

export interface Box {
  type: string;
  /** Where the box begins (its header). */
  at: number;
  /** Where the box's content starts (after its header) and where the box ends. */
  start: number;
  end: number;
}

export function boxes(view: DataView, at: number, end: number): Box[] {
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
    found.push({ type, at, start: at + header, end: at + size });
    at += size;
  }
  return found;
}

export const child = (view: DataView, parent: Box, type: string) =>
  boxes(view, parent.start, parent.end).find((box) => box.type === type);

/** A full box's version and flags. */
export const versionOf = (view: DataView, box: Box) => view.getUint8(box.start);
export const flagsOf = (view: DataView, box: Box) => view.getUint32(box.start) & 0xffffff;

/** The samples' durations of one track fragment, in its track's time scale. */
export function fragmentLength(view: DataView, traf: Box, trackDefault: number): number {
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
