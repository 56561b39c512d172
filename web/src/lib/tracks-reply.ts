// The library's tracks reply runs to megabytes. It is read on a worker where the page has one. A
// first reply goes to the page in parts cut between its records as they arrive, each moved across
// as bytes (no copy), so that the page decodes and parses each while the rest is still on its way
// rather than all of it at the end. A reply the same as the last one comes back as its serial only,
// and a changed one as the records that changed, the rest by their place in the last.
import { sameRecord } from './library';

export interface TracksRequest {
  url: string;
  auth: string;
  timeoutMs: number;
  /** The serial of the reply the page holds, 0 for none. */
  since: number;
}

/**
 * From the worker, a whole reply comes in parts before its answer (see `parsePart`), from which
 * the page sets `list`. With neither `list` nor `kept`, the reply is the same as the one numbered
 * `since`.
 */
export interface TracksAnswer {
  serial: number;
  /** The whole reply as the page read it: its list, or null where a part did not read as one. */
  list?: unknown;
  /** For each record of the reply, its place in reply `base`, or -1 for the next of `records`. */
  kept?: Int32Array;
  records?: unknown[];
  base?: number;
}

/**
 * The reply's list from its parsed parts; null where one is not a list, as when a cut fell inside
 * an element (at a name holding "},{"): the reply is then to be read whole. (Cut after a "}" and
 * before a "{", no part of several that parses is an empty list.)
 */
export const joinParts = (parts: unknown[]): unknown[] | null => (parts.every(Array.isArray) ? ([] as unknown[]).concat(...parts) : null);

/**
 * A part of a whole reply, parsed; undefined where it does not parse. A lone part is the reply;
 * of several, each is a list of the reply's elements: the reply cut at commas between two, with
 * the brackets that make each part a list.
 */
export function parsePart(bytes: Uint8Array): unknown {
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    // a part that does not parse reads as nothing
  }
}

/** Whether two byte strings are equal. A plain loop: over megabytes `every` took four times as long. */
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

/** `views` one after another in a fresh buffer, with "[" before when `open` and "]" after when `close` (0 or 1). */
function joined(views: Uint8Array[], open = 0, close = 0): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(views.reduce((n, v) => n + v.length, open + close));
  let at = open;
  for (const v of views) out.set(v, (at += v.length) - v.length);
  if (open) out[0] = 91;
  if (close) out[at] = 93;
  return out;
}

interface Held {
  serial: number;
  chunks: Uint8Array[]; // joined only to compare with (on the worker: no hurry)
}

/**
 * Reads replies, numbering each new one; keeps the last one to compare the next with. A whole
 * reply's parts go to `part`, a first reply's as they come. Null: it failed.
 */
export function createTracksReader(fetchFn: typeof fetch) {
  let last: Held | null = null;
  let serials = 0;
  const listOf = (h: Held) => joinParts([parsePart(joined(h.chunks))]);
  return async (req: TracksRequest, part: (bytes: Uint8Array<ArrayBuffer>) => void): Promise<TracksAnswer | null> => {
    const held = last?.serial === req.since ? last : null;
    const chunks: Uint8Array[] = [];
    let rest: Uint8Array[] = []; // what came after the last part
    let open = 0; // 1 after the first part
    try {
      const res = await fetchFn(req.url, { headers: { Authorization: req.auth }, signal: AbortSignal.timeout(req.timeoutMs) });
      if (!res.ok) return null;
      const reader = res.body?.getReader();
      for (let r; reader && !(r = await reader.read()).done; ) {
        const c = r.value;
        chunks.push(c);
        // With nothing held, the records up to the piece's last "}," before a "{" go now.
        let p = held ? -1 : c.length - 3;
        while (p >= 0 && (p = c.lastIndexOf(125, p)) >= 0 && (c[p + 1] !== 44 || c[p + 2] !== 123)) p--;
        if (p < 0) rest.push(c);
        else {
          part(joined([...rest, c.subarray(0, p + 1)], open, 1));
          rest = [c.subarray(p + 2)];
          open = 1;
        }
      }
    } catch {
      return null;
    }
    if (held && sameBytes(joined(held.chunks), joined(chunks))) return { serial: held.serial };
    last = { serial: ++serials, chunks };
    // Whole where there is nothing to compare with, or where it is not a list (the page says so).
    const before = held && listOf(held);
    const list = before && listOf(last);
    if (!list) {
      part(joined(rest, open));
      return { serial: last.serial };
    }
    const { kept, fresh } = diffRecords(before, list);
    return { serial: last.serial, kept, records: fresh, base: held!.serial };
  };
}
