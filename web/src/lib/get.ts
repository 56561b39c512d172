// The Get page's logic: debounced searches, the drill-down, the request list and its polling,
// follows, audiobook gets and the playlist builder. The page only renders what these hold.
import { get, writable, type Writable } from 'svelte/store';
import type { ApiClient, Json } from './api';
import { latest } from './latest';

export interface CatalogRequest {
  id: number;
  kind: string;
  title?: string | null;
  album?: string | null;
  artist?: string | null;
  cover_url?: string | null;
  state: string;
  queue_position?: number;
  progress?: number;
  detail?: string | null;
  songs?: { name: string; done: boolean }[];
}

export interface Timers {
  after(fn: () => void, ms: number): unknown;
  every(fn: () => void, ms: number): unknown;
  cancel(handle: unknown): void;
}

export const realTimers: Timers = {
  after: (fn, ms) => setTimeout(fn, ms),
  every: (fn, ms) => setInterval(fn, ms),
  cancel: (h) => {
    clearTimeout(h as number);
    clearInterval(h as number);
  },
};

export const SEARCH_DELAY_MS = 350;
export const POLL_MS = 2000;
const DONE_SHOWN = 5;

export function requestStateText(r: CatalogRequest): string {
  switch (r.state) {
    case 'queued':
      return (r.queue_position ?? 0) > 0 ? `Queued — ${r.queue_position} ahead` : 'Queued';
    case 'downloading':
      return `Downloading ${r.progress ?? 0}%`;
    case 'importing':
      return 'Adding to library…';
    case 'review':
      return 'Held for review — the operator will sort it';
    case 'failed':
      return r.detail ? `Failed: ${r.detail}` : 'Failed';
    case 'cancelled':
      return 'Cancelled';
    case 'done':
      return 'In your library';
    default:
      return String(r.state);
  }
}

/** Active: neither done nor cancelled. Done: the first five done ones. Each request shows once. */
export function splitRequests(list: CatalogRequest[]): { active: CatalogRequest[]; done: CatalogRequest[] } {
  return {
    active: list.filter((r) => r.state !== 'done' && r.state !== 'cancelled'),
    done: list.filter((r) => r.state === 'done').slice(0, DONE_SHOWN),
  };
}

export const getLabel = (state: string | undefined) => (state === 'have' ? 'In library' : state === 'in_pool' ? 'Instant' : 'Get');

export const SIZES = [
  ['15 songs', 15, null],
  ['25 songs', 25, null],
  ['40 songs', 40, null],
  ['~30 minutes', null, 30],
  ['~1 hour', null, 60],
  ['~2 hours', null, 120],
] as const;
export const DEFAULT_SIZE = '25 songs';

export function buildBody(prompt: string, name: string, size: string, allowNew: boolean) {
  const [, count, minutes] = SIZES.find((s) => s[0] === size) ?? SIZES[1];
  return { prompt: prompt.trim(), name: name.trim(), count, minutes, allow_new: allowNew };
}

/**
 * A search that runs 350 ms after the last change. Only the reply of the newest run is applied;
 * an emptied query counts as a run, so the search in flight is dropped.
 */
export function createSearch<R>(o: { run(q: string): Promise<R>; empty: R; onRun?(): void; onApply?(): void; timers?: Timers }) {
  const timers = o.timers ?? realTimers;
  const results = writable<R | null>(null);
  const searching = writable(false);
  const newest = latest(() => 0);
  let timer: unknown = null;

  function cancel(): void {
    if (timer !== null) timers.cancel(timer);
    timer = null;
  }
  function now(text: string): void {
    cancel();
    const q = text.trim();
    o.onRun?.();
    const fresh = newest.begin(0);
    if (!q) {
      results.set(null);
      searching.set(false);
      return;
    }
    searching.set(true);
    o.run(q)
      .catch(() => o.empty)
      .then((r) => {
        if (!fresh()) return;
        results.set(r);
        searching.set(false);
        o.onApply?.();
      });
  }
  function input(text: string): void {
    cancel();
    timer = timers.after(() => now(text), SEARCH_DELAY_MS);
  }
  function stop(): void {
    cancel();
    newest.drop();
  }
  return { results, searching, input, now, stop };
}

/** Details opened from results: the newest open wins, and the stack changes only when one is shown. */
export function createDrill<D>() {
  const current = writable<D | null>(null);
  const stack = writable<D[]>([]);
  const newest = latest(() => 0);
  async function open(load: () => Promise<D | null>): Promise<void> {
    const fresh = newest.begin(0);
    const d = await load();
    if (!fresh() || d === null) return;
    const shown = get(current);
    if (shown !== null) stack.update((s) => [...s, shown]);
    current.set(d);
  }
  function back(): void {
    newest.drop();
    const s = get(stack);
    current.set(s.length ? s[s.length - 1] : null);
    stack.set(s.slice(0, -1));
  }
  function clear(): void {
    newest.drop();
    current.set(null);
    stack.set([]);
  }
  return { current, stack, open, back, clear };
}

/**
 * The request list: at most one fetch in flight (a fetch asked for meanwhile follows it), a poll
 * every 2 s, and one library refresh whenever a request has newly become done since the first list.
 */
export function createRequestList(o: { fetch(): Promise<Json>; refreshLibrary(): void; timers?: Timers }) {
  const timers = o.timers ?? realTimers;
  const list = writable<CatalogRequest[]>([]);
  const seenDone = new Set<number>();
  let seeded = false;
  let busy = false;
  let again = false;
  let stopped = false;
  let poll: unknown = null;

  function apply(reply: CatalogRequest[]): void {
    list.set(reply);
    let fresh = false;
    for (const r of reply) {
      if (r.state === 'done' && !seenDone.has(r.id)) {
        seenDone.add(r.id);
        fresh = true;
      }
    }
    if (fresh && seeded) o.refreshLibrary();
    seeded = true;
  }

  async function refresh(): Promise<void> {
    if (stopped) return;
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    try {
      const reply = await o.fetch();
      if (!stopped && Array.isArray(reply)) apply(reply);
    } catch {
      // the list shown stays
    }
    busy = false;
    if (again) {
      again = false;
      await refresh();
    }
  }

  function start(): void {
    void refresh();
    poll = timers.every(() => void (busy || refresh()), POLL_MS);
  }
  function stop(): void {
    stopped = true;
    if (poll !== null) timers.cancel(poll);
  }
  return { list, refresh, start, stop };
}

export interface Follow {
  deezer_id: unknown;
  name: string;
  picture_url?: string | null;
}

type GetApi = ApiClient['api'];

/** Follows change at once and change back when the server refuses. */
export function createFollows(api: Pick<GetApi, 'follows' | 'follow' | 'unfollow'>) {
  const follows = writable<Follow[]>([]);
  const same = (a: unknown, b: unknown) => String(a) === String(b);
  const add = (f: Follow) => follows.update((l) => [...l.filter((x) => !same(x.deezer_id, f.deezer_id)), f]);
  const drop = (id: unknown) => follows.update((l) => l.filter((x) => !same(x.deezer_id, id)));

  async function load(): Promise<void> {
    const reply = await api.follows().catch(() => []);
    follows.set(Array.isArray(reply) ? reply : []);
  }
  async function toggle(a: Follow): Promise<void> {
    const was = get(follows).find((f) => same(f.deezer_id, a.deezer_id));
    const entry = was ?? { deezer_id: a.deezer_id, name: a.name, picture_url: a.picture_url ?? null };
    if (was) drop(a.deezer_id);
    else add(entry);
    try {
      await (was ? api.unfollow(a.deezer_id) : api.follow(a.name, a.deezer_id, entry.picture_url ?? null));
    } catch {
      if (was) add(was);
      else drop(a.deezer_id);
    }
  }
  return { follows, load, toggle, same };
}

export interface BookItem {
  asin: string;
  title?: string | null;
  authors?: string | null;
  narrators?: string | null;
  series_name?: string | null;
  series_position?: string | number | null;
  series_asin?: string | null;
  cover_url?: string | null;
  owned?: boolean;
  description?: string | null;
}

export interface BookSeries {
  series_name?: string | null;
  next_unowned_asin?: string | null;
  entries?: BookItem[];
}

/** Audiobook gets: "…" while sent, owned once the server took it, "Get" again when it refused. */
export function createBookGets(api: Pick<GetApi, 'bookGet'>) {
  const sent = writable(new Set<string>());
  const owned = writable(new Set<string>());
  const edit = (s: Writable<Set<string>>, asin: string, on: boolean) =>
    s.update((set) => {
      const next = new Set(set);
      if (on) next.add(asin);
      else next.delete(asin);
      return next;
    });
  async function getBook(b: BookItem): Promise<void> {
    edit(sent, b.asin, true);
    try {
      await api.bookGet(b.asin, b.title ?? null, b.authors ?? null);
      edit(owned, b.asin, true);
    } catch {
      // shown as not got
    }
    edit(sent, b.asin, false);
  }
  return { sent, owned, getBook };
}

export const bookGetLabel = (owned: boolean, sent: boolean) => (owned ? 'Owned' : sent ? '…' : 'Get');

/** " · Series #2", or "" outside a series. */
export function seriesLine(b: BookItem): string {
  if (!b.series_name) return '';
  const at = b.series_position == null || b.series_position === '' ? '' : ` #${b.series_position}`;
  return ` · ${b.series_name}${at}`;
}
