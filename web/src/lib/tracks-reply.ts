// The library's tracks reply runs to megabytes. It is read on a worker where the page has one:
// receiving it (and the browser's own decoding of it for its tools) then never holds up the page,
// and a reply the same as the last one is answered without its bytes.

export interface TracksRequest {
  url: string;
  auth: string;
  timeoutMs: number;
  /** The serial of the reply the page holds, 0 for none. */
  since: number;
}

/** `bytes` is absent when the reply is the same as the one numbered `since`. */
export interface TracksAnswer {
  serial: number;
  bytes?: Uint8Array;
}

/** Whether two byte strings are equal (on the worker: no hurry). */
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Reads replies, numbering each new one; keeps the last one's bytes to compare the next with. Null: it failed. */
export function createTracksReader(fetchFn: typeof fetch) {
  let last: { serial: number; bytes: Uint8Array } | null = null;
  let serials = 0;
  return async (req: TracksRequest): Promise<TracksAnswer | null> => {
    try {
      const res = await fetchFn(req.url, { headers: { Authorization: req.auth }, signal: AbortSignal.timeout(req.timeoutMs) });
      if (!res.ok) return null;
      const bytes = new Uint8Array(await res.arrayBuffer());
      if (last && last.serial === req.since && sameBytes(last.bytes, bytes)) return { serial: last.serial };
      last = { serial: ++serials, bytes };
      return last;
    } catch {
      return null;
    }
  };
}
