// The library's tracks reply runs to megabytes. It is read, decoded and parsed on a worker where the
// page has one, so none of that holds up the page; a reply the same as the last one comes back as its
// serial only, and a changed one as the records that changed, the rest by their place in the last.
import { sameRecord } from './library';

export interface TracksRequest {
  url: string;
  auth: string;
  timeoutMs: number;
  /** The serial of the reply the page holds, 0 for none. */
  since: number;
}

/** With neither `records` nor `error`, the reply is the same as the one numbered `since`. */
export interface TracksAnswer {
  serial: number;
  /** The reply's records; with `kept`, only those not in reply `base`. */
  records?: unknown[];
  /** For each record of the reply, its place in reply `base`, or -1 for the next of `records`. */
  kept?: Int32Array;
  base?: number;
  /** The reply came but is not a track list. */
  error?: string;
}

/** Whether two byte strings are equal (on the worker: no hurry). */
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The reply's list, or null when it is not one. */
export function parseTracks(bytes: Uint8Array): unknown[] | null {
  try {
    const list: unknown = JSON.parse(new TextDecoder().decode(bytes));
    return Array.isArray(list) ? list : null;
  } catch {
    return null;
  }
}

export const NOT_A_LIST = 'library reply is not a list';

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

/** Reads replies, numbering each new one; keeps the last one to compare the next with. Null: it failed. */
export function createTracksReader(fetchFn: typeof fetch) {
  let last: { serial: number; bytes: Uint8Array; list: unknown[] } | null = null;
  let serials = 0;
  return async (req: TracksRequest): Promise<TracksAnswer | null> => {
    let bytes: Uint8Array;
    try {
      const res = await fetchFn(req.url, { headers: { Authorization: req.auth }, signal: AbortSignal.timeout(req.timeoutMs) });
      if (!res.ok) return null;
      bytes = new Uint8Array(await res.arrayBuffer());
    } catch {
      return null;
    }
    const held = last?.serial === req.since ? last : null;
    if (held && sameBytes(held.bytes, bytes)) return { serial: held.serial };
    const list = parseTracks(bytes);
    if (!list) return { serial: 0, error: NOT_A_LIST };
    last = { serial: ++serials, bytes, list };
    if (!held) return { serial: last.serial, records: list };
    const { kept, fresh } = diffRecords(held.list, list);
    return { serial: last.serial, records: fresh, kept, base: held.serial };
  };
}
