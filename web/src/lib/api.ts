import { EventStreamParser } from './sse';
import { hmacSha256Hex } from './signing';
import { KEYS, type KeyValue } from './storage';
import { joinParts, parsePart, type TracksAnswer, type TracksRequest } from './tracks-reply';

// Background requests get a time limit so one hung reply cannot stall the page for its life;
// the event stream and the command long poll wait by design and are sent without one.
export const REQUEST_LIMIT_MS = 15_000;
export const EVENTS_RETRY_MS = 5_000;

export type Json = any;

export interface RequestOptions {
  method?: string;
  body?: string;
  timeoutMs?: number;
}

export type EnrollResult = { ok: true; requestId: number | string; secret: string; code: string } | { ok: false };

/** One path segment taken from an id: encoded so that no id can change which endpoint is hit. */
export function seg(id: unknown): string {
  return encodeURIComponent(String(id));
}

/**
 * Runs one exchange, the request and the reading of its reply, under a time limit (none for 0).
 * The timer goes as soon as the exchange ends: the status is polled every 300 ms, and a timer
 * left for the whole limit after each poll kept dozens alive at once.
 */
export async function withinLimit<T>(ms: number | undefined, exchange: (signal: AbortSignal | undefined) => Promise<T>): Promise<T> {
  if (!ms || ms <= 0) return exchange(undefined);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('The request took too long.', 'TimeoutError')), ms);
  try {
    return await exchange(controller.signal);
  } finally {
    clearTimeout(timer);
  }
}

/** A POST that nobody waits for: no request headers, the reply ignored, a failure swallowed. */
export function firePost(url: string, body?: unknown, fetchFn: typeof fetch = globalThis.fetch): void {
  try {
    const init: RequestInit = { method: 'POST' };
    if (body !== undefined) init.body = JSON.stringify(body);
    withinLimit(REQUEST_LIMIT_MS, (signal) => fetchFn(url, { ...init, signal })).catch(() => {});
  } catch {
    // never let a post break its caller
  }
}

export interface ApiDeps {
  base: string;
  storage: KeyValue;
  fetch?: typeof fetch;
}

export function createApiClient(deps: ApiDeps) {
  const base = deps.base;
  const kv = deps.storage;
  const doFetch = (url: string, init: RequestInit) => (deps.fetch ?? globalThis.fetch)(url, init);

  const token = (): string | null => kv.getItem(KEYS.token);
  const setToken = (value: string | null | undefined): void => {
    if (typeof value === 'string' && value.length > 0) kv.setItem(KEYS.token, value);
    else kv.removeItem(KEYS.token);
  };

  /** A request whose reply `read` takes, the reading within the time limit too. */
  function apiExchange<T>(path: string, options: RequestOptions, read: (res: Response) => Promise<T>): Promise<T> {
    const headers: Record<string, string> = { Authorization: `Bearer ${token()}` };
    if (options.body !== undefined) headers['Content-Type'] = 'application/json';
    return withinLimit(options.timeoutMs ?? REQUEST_LIMIT_MS, async (signal) => {
      const res = await doFetch(base + path, { method: options.method ?? 'GET', body: options.body, headers, signal });
      if (res.status < 200 || res.status > 299) throw new Error(`${res.status} on ${path}`);
      return read(res);
    });
  }

  const apiRequest = (path: string, options: RequestOptions = {}): Promise<Json> =>
    apiExchange(path, options, async (res) => (res.status === 204 ? undefined : JSON.parse(await res.text())));

  // The tracks reply is read on a worker (see tracks-reply.ts); here, whole, where there is none,
  // or where it failed: it may not load, or not reach the server, where this thread does.
  const readHere = (): Promise<TracksAnswer> =>
    apiExchange('/library/tracks', {}, async (res) => ({ serial: 0, list: await res.json() }));
  let readTracks = (_since: number) => readHere();
  if (!deps.fetch && typeof Worker === 'function') {
    try {
      const worker = new Worker(new URL('./tracks-worker.ts', import.meta.url));
      // A whole reply's parts are parsed as they come.
      const waiting = new Map<number, { parts: unknown[]; done: (a: TracksAnswer | null) => void }>();
      let ids = 0;
      let dead = false;
      worker.onmessage = ({ data }) => {
        const w = waiting.get(data.id);
        if (data.part) w?.parts.push(parsePart(data.part));
        else w?.done(data.answer);
      };
      worker.onerror = () => {
        dead = true;
        waiting.forEach((w) => w.done(null));
      };
      readTracks = async (since) => {
        const id = ++ids;
        const parts: unknown[] = [];
        const a = dead
          ? null
          : await new Promise<TracksAnswer | null>((done) => {
              waiting.set(id, { parts, done });
              const req: TracksRequest = { url: new URL(`${base}/library/tracks`, location.href).href, auth: `Bearer ${token()}`, timeoutMs: REQUEST_LIMIT_MS, since };
              worker.postMessage({ id, req });
            });
        waiting.delete(id);
        return a && (!parts.length || (a.list = joinParts(parts))) ? a : readHere();
      };
    } catch {
      // no worker allowed here
    }
  }

  const get = (path: string) => apiRequest(path);
  const send = (method: string, path: string, body?: unknown) =>
    apiRequest(path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const q = encodeURIComponent;

  const api = {
    verify: () => send('POST', '/auth/verify'),
    rotateToken: (deviceName: string) => send('POST', '/auth/rotate', { device_name: deviceName }),
    /** The library's reply, or only its serial when it is the same as reply `since`, or what changed against it. */
    tracksReply: (since: number) => readTracks(since),
    disliked: () => get('/library/disliked'),
    playlists: () => get('/playlists'),
    createPlaylist: (name: string) => send('POST', '/playlists', { name }),
    playlistTracks: (id: unknown) => get(`/playlists/${seg(id)}`),
    renamePlaylist: (id: unknown, name: string) => send('PATCH', `/playlists/${seg(id)}`, { name }),
    deletePlaylist: (id: unknown) => send('DELETE', `/playlists/${seg(id)}`),
    addToPlaylist: (id: unknown, trackIds: number[]) => send('POST', `/playlists/${seg(id)}/tracks`, { track_ids: trackIds }),
    reorderPlaylist: (id: unknown, trackIds: number[]) => send('PUT', `/playlists/${seg(id)}/tracks`, { track_ids: trackIds }),
    removeFromPlaylist: (id: unknown, trackId: unknown) => send('DELETE', `/playlists/${seg(id)}/tracks/${seg(trackId)}`),
    generatePlaylist: (body: { prompt: string; name: string; count: number | null; minutes: number | null; allow_new: boolean }) =>
      send('POST', '/playlists/generate', body),
    discoveryCurrent: () => get('/discovery/current'),
    rate: (id: unknown, state: string) => send('POST', `/track/${seg(id)}/rate`, { state }),
    lyrics: (id: unknown) => get(`/track/${seg(id)}/lyrics`),
    artworkKey: () => get('/artwork-key'),
    recentPlays: () => get('/play-events/recent?limit=60'),
    sendPlayEvents: (events: unknown[]) => send('POST', '/play-events', { events }),
    radioStart: (kind: string, seed: unknown) => send('POST', '/radio', { kind, seed }),
    radioCurrent: () => get('/radio/current'),
    radioPlayed: (id: unknown, rowId: unknown) => send('POST', `/radio/${seg(id)}/played`, { row_id: rowId }),
    radioSteer: (id: unknown, direction: string) => send('POST', `/radio/${seg(id)}/steer`, { direction }),
    radioSave: (id: unknown, name: string) => send('POST', `/radio/${seg(id)}/save`, { name }),
    radioEnd: (id: unknown) => send('DELETE', `/radio/${seg(id)}`),
    catalogSearch: (query: string) => get(`/catalog/search?q=${q(query)}`),
    catalogArtist: (deezerId: unknown, name: string) => get(`/catalog/artist/${seg(deezerId)}?name=${q(name)}`),
    catalogAlbum: (deezerId: unknown) => get(`/catalog/album/${seg(deezerId)}`),
    catalogGet: (body: Record<string, unknown>) => send('POST', '/catalog/get', body),
    catalogRequests: () => get('/catalog/requests'),
    cancelGet: (id: unknown) => send('DELETE', `/catalog/requests/${seg(id)}`),
    follows: () => get('/follows'),
    follow: (name: string | null, deezerId: unknown, pictureUrl: string | null) =>
      send('PUT', '/follows', { name: name ?? null, deezer_id: deezerId ?? null, picture_url: pictureUrl ?? null }),
    unfollow: (deezerId: unknown) => send('DELETE', `/follows/${seg(deezerId)}`),
    notifications: () => get('/notifications'),
    markNotificationRead: (id: unknown) => send('POST', `/notifications/${seg(id)}/read`),
    markAllNotificationsRead: () => send('POST', '/notifications/read-all'),
    preferences: () => get('/me/preferences'),
    setPreferences: (accent: string) => send('PUT', '/me/preferences', { preferences: { accent } }),
    bookSearch: (query: string) => get(`/books/search?q=${q(query)}`),
    bookDetail: (asin: unknown) => get(`/books/${seg(asin)}`),
    bookSeries: (asin: unknown) => get(`/books/series/${seg(asin)}`),
    bookGet: (asin: unknown, title: string | null, author: string | null) =>
      send('POST', '/books/get', { asin: asin ?? null, title: title ?? null, author: author ?? null }),
    bookLibrary: () => get('/books/library'),
    bookLibraryDetail: (id: unknown) => get(`/books/library/${seg(id)}`),
    deleteBook: (id: unknown) => send('DELETE', `/books/library/${seg(id)}`),
    bookProgress: (id: unknown, chapterIdx: number, positionSec: number) =>
      send('PUT', `/books/library/${seg(id)}/progress`, { chapter_idx: chapterIdx, position_sec: positionSec }),
    addBookmark: (id: unknown, chapterIdx: number, positionSec: number, note?: string | null) =>
      send('POST', `/books/library/${seg(id)}/bookmarks`, { chapter_idx: chapterIdx, position_sec: positionSec, note: note ?? null }),
    deleteBookmark: (id: unknown, bookmarkId: unknown) => send('DELETE', `/books/library/${seg(id)}/bookmarks/${seg(bookmarkId)}`),
  };

  const postJson = <T>(path: string, body: unknown, read: (res: Response) => Promise<T>) =>
    withinLimit(REQUEST_LIMIT_MS, async (signal) =>
      read(await doFetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), signal })),
    );

  function enrollRequest(username: string, deviceName: string): Promise<EnrollResult> {
    return postJson('/device-requests', { username, device_name: deviceName }, async (res): Promise<EnrollResult> => {
      if (res.status !== 201) return { ok: false };
      const body = await res.json();
      return { ok: true, requestId: body.request_id, secret: body.secret, code: body.code };
    });
  }

  function enrollStatus(requestId: unknown, secret: string): Promise<Json> {
    return postJson(`/device-requests/${seg(requestId)}/status`, { secret }, (res) => (res.ok ? res.json() : Promise.resolve({ state: 'error' })));
  }

  const streamUrl = (id: unknown) => `${base}/stream/${seg(id)}?access_token=${q(token() ?? '')}`;
  const chapterStreamUrl = (bookId: unknown, chapter: number) =>
    `${base}/books/library/${seg(bookId)}/chapters/${seg(chapter)}/stream?access_token=${q(token() ?? '')}`;

  let artKey: Promise<string> | null = null;
  const artSignatureCache = new Map<number | string, string>();

  function ensureArtKey(): Promise<string> {
    artKey ??= api.artworkKey().then(
      (reply: Json) => String(reply?.key ?? ''),
      (err: unknown) => {
        artKey = null;
        throw err;
      },
    );
    return artKey;
  }

  async function artUrl(id: number | string): Promise<string> {
    const key = await ensureArtKey();
    let sig = artSignatureCache.get(id);
    if (sig === undefined) {
      sig = (await hmacSha256Hex(key, String(id))).slice(0, 32);
      artSignatureCache.set(id, sig);
    }
    return `${base}/art/${seg(id)}?s=${sig}`;
  }

  /** Runs the event stream until the returned function is called; reconnects 5 s after any end. */
  function openEvents(handler: (event: Json) => void, retryMs = EVENTS_RETRY_MS): () => void {
    const abort = new AbortController();
    let wake: (() => void) | null = null;
    const pause = () =>
      new Promise<void>((done) => {
        const t = setTimeout(done, retryMs);
        wake = () => {
          clearTimeout(t);
          done();
        };
      });
    (async () => {
      while (!abort.signal.aborted) {
        try {
          const res = await doFetch(`${base}/events`, {
            headers: { Authorization: `Bearer ${token()}` },
            signal: abort.signal,
          });
          if (res.ok && res.body) {
            const parser = new EventStreamParser();
            const reader = res.body.getReader();
            for (;;) {
              const { done, value } = await reader.read();
              if (done) break;
              for (const ev of parser.push(value)) {
                try {
                  handler(ev);
                } catch {
                  // one bad event must not end the stream
                }
              }
            }
          }
        } catch {
          // reconnect below
        }
        if (abort.signal.aborted) break;
        await pause();
      }
    })();
    return () => {
      abort.abort();
      wake?.();
    };
  }

  return {
    base,
    api,
    apiRequest,
    token,
    setToken,
    streamUrl,
    chapterStreamUrl,
    ensureArtKey,
    artUrl,
    enrollRequest,
    enrollStatus,
    openEvents,
  };
}

export type ApiClient = ReturnType<typeof createApiClient>;
