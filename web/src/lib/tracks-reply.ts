// The library's tracks reply runs to megabytes. It is read on a worker where the page has one, and
// decoded there piece by piece while it arrives, so the page only parses text (faster than taking
// parsed records across). A reply the same as the last one comes back as its serial only, and a
// changed one as the records that changed, the rest by their place in the last.
import { sameRecord } from './library';

export interface TracksRequest {
  url: string;
  auth: string;
  timeoutMs: number;
  /** The serial of the reply the page holds, 0 for none. */
  since: number;
}

/** With neither `text` nor `kept`, the reply is the same as the one numbered `since`. */
export interface TracksAnswer {
  serial: number;
  /** The whole reply. */
  text?: string;
  /** For each record of the reply, its place in reply `base`, or -1 for the next of `records`. */
  kept?: Int32Array;
  records?: unknown[];
  base?: number;
}

/** The reply's list; throws when it is not one. */
export function parseTracks(text: string): unknown[] {
  const list: unknown = JSON.parse(text);
  if (!Array.isArray(list)) throw new Error('library reply is not a list');
  return list;
}

/** Whether two byte strings are equal (on the worker: no hurry). */
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** For each record of `next`, the place in `prev` of an equal record with its id, else -1; and the -1 ones. */
export function diffRecords(prev: readonly unknown[], next: readonly unknown[]): { kept: Int32Array; fresh: unknown[] } {
  const at = new Map<unknown, number>();
  prev.forEach((r, i) => {
    const id = (r as { id?: unknown } | null)?.id;
    if (!at.has(id)) at.set(id, i);
  });
  const kept = new Int32Array(next.length);
  const fresh: unknown[] = [];
  next.forEach((r, i) => {
    const j = at.get((r as { id?: unknown } | null)?.id) ?? -1;
    kept[i] = j >= 0 && sameRecord(prev[j], r) ? j : -1;
    if (kept[i] < 0) fresh.push(r);
  });
  return { kept, fresh };
}

/** The reply `kept` and `fresh` describe, against the list of reply `base`. */
export const rebuildRecords = <T>(base: readonly T[], kept: Int32Array, fresh: readonly T[]): T[] => {
  let k = 0;
  return Array.from(kept, (j) => (j >= 0 ? base[j] : fresh[k++]));
};

interface Held {
  serial: number;
  bytes: Uint8Array;
  text: string;
  list?: unknown[] | null; // parsed when first compared with
}

/** Reads replies, numbering each new one; keeps the last one to compare the next with. Null: it failed. */
export function createTracksReader(fetchFn: typeof fetch) {
  let last: Held | null = null;
  let serials = 0;
  const listOf = (h: Held) => {
    if (h.list === undefined) {
      try {
        h.list = parseTracks(h.text);
      } catch {
        h.list = null;
      }
    }
    return h.list;
  };
  return async (req: TracksRequest): Promise<TracksAnswer | null> => {
    const held = last?.serial === req.since ? last : null;
    const chunks: Uint8Array[] = [];
    const pieces: string[] = [];
    const decoder = new TextDecoder();
    // Bytes the same as the held reply's so far are decoded only once one differs.
    let same = !!held;
    let size = 0;
    let decoded = 0;
    const decode = () => {
      for (; decoded < chunks.length; decoded++) pieces.push(decoder.decode(chunks[decoded], { stream: true }));
    };
    try {
      const res = await fetchFn(req.url, { headers: { Authorization: req.auth }, signal: AbortSignal.timeout(req.timeoutMs) });
      if (!res.ok) return null;
      const reader = res.body?.getReader();
      for (let r; reader && !(r = await reader.read()).done; ) {
        chunks.push(r.value);
        same &&= sameBytes(held!.bytes.subarray(size, size + r.value.length), r.value);
        size += r.value.length;
        if (!same) decode();
      }
    } catch {
      return null;
    }
    if (same && size === held!.bytes.length) return { serial: held!.serial };
    decode();
    const bytes = new Uint8Array(size);
    chunks.reduce((at, c) => (bytes.set(c, at), at + c.length), 0);
    last = { serial: ++serials, bytes, text: pieces.join('') + decoder.decode() };
    // Whole where there is nothing to compare with, or where it is not a list (the page says so).
    const before = held && listOf(held);
    const list = before && listOf(last);
    if (!list) return { serial: last.serial, text: last.text };
    const { kept, fresh } = diffRecords(before, list);
    return { serial: last.serial, kept, records: fresh, base: held!.serial };
  };
}
