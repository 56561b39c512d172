import { derived, get, writable, type Readable } from 'svelte/store';
import type { ApiClient, Json } from './api';
import { rebuildRecords } from './tracks-reply';
import {
  buildSearchIndex, countedRecentIds, searchFields, groupAlbums, groupArtists, isBrowsable, sameRecords, sameShape, type Playlist, type Track,
} from './library';

export interface Discovery {
  picks: { track_id: number; reason?: string; listened?: boolean }[];
}

/** `fn` run again only for a new argument: a derived store nobody watches starts over on every get(). */
function lastResult<A, R>(fn: (arg: A) => R): (arg: A) => R {
  let last: { arg: A; result: R } | null = null;
  return (arg) => (last !== null && last.arg === arg ? last.result : (last = { arg, result: fn(arg) }).result);
}

export function createLibrary(client: Pick<ApiClient, 'api' | 'ensureArtKey'>) {
  const tracks = writable<Track[]>([]);
  const browsable = derived(tracks, (all) => all.filter(isBrowsable));
  // Changes only when tracks come, go, move or are renamed: a rating regroups nothing.
  let lastShape: Track[] = [];
  const shaped = derived<typeof browsable, Track[]>(browsable, (list, set) => {
    if (!sameShape(list, lastShape)) set((lastShape = list));
  }, []);
  // The control snapshot reads the groupings with get() while the shown view may not use them.
  const artists = derived(shaped, lastResult(groupArtists));
  const albums = derived(shaped, lastResult(groupAlbums));
  /** Search fields of `browsable`, position by position. */
  const searchIndex = derived(shaped, lastResult(buildSearchIndex));
  // Made ahead while the page is idle, so that the first Albums or Artists tab and the first
  // keystroke find them ready: each grouping in an idle moment of its own, then the search fields at
  // most 4 ms at a time (a click that comes meanwhile waits for the step before its frame).
  const later = globalThis.requestIdleCallback ?? setTimeout;
  let warming: readonly Track[] = [];
  shaped.subscribe((list) => {
    warming = list;
    let i = 0;
    const groupings: Readable<unknown>[] = [artists, albums];
    const step = (idle?: IdleDeadline) => {
      if (warming !== list) return;
      if (groupings.length) get(groupings.pop()!);
      else {
        const until = performance.now() + Math.min(4, idle?.timeRemaining() ?? 4);
        while (i < list.length && performance.now() < until) searchFields(list[i++]);
      }
      if (i < list.length) later(step);
    };
    later(step);
  });
  const playlists = writable<Playlist[]>([]);
  const discovery = writable<Discovery | null>(null);
  const recentIds = writable<number[]>([]);
  const playlistVersion = writable(0);
  const requestsVersion = writable(0);

  // The tracks reply last applied, by its serial: the next answer is the same one again or what
  // changed against it (20,000 tracks are megabytes).
  let applied: { serial: number; list: Track[] } | null = null;

  async function readTracks(): Promise<Track[]> {
    let reply = await client.api.tracksReply(applied?.serial ?? 0);
    // Made against a reply another refresh replaced meanwhile: read whole.
    const against = reply.kept ? reply.base : reply.list === undefined ? reply.serial : null;
    if (against != null && against !== applied?.serial) reply = await client.api.tracksReply(0);
    if (reply.list === undefined && !reply.kept) return applied!.list;
    const list = reply.kept ? rebuildRecords(applied!.list, reply.kept, reply.records!) : reply.list;
    if (!Array.isArray(list)) throw new Error('library reply is not a list');
    applied = { serial: reply.serial, list };
    return list;
  }

  async function refreshLibrary(): Promise<void> {
    await client.ensureArtKey();
    const [t, p, d] = await Promise.all([readTracks(), client.api.playlists(), client.api.discoveryCurrent().catch((): Json => null)]);
    if (!Array.isArray(p)) throw new Error('library reply is not a list');
    // An unchanged library writes nothing, so nothing is drawn again; the same reply after a local
    // change puts the server's state back. Equal records: the list held stands for the reply.
    const held = get(tracks);
    if (t !== held) {
      if (!sameRecords(t, held)) tracks.set(t);
      else if (applied?.list === t) applied.list = held;
    }
    if (JSON.stringify(p) !== JSON.stringify(get(playlists))) playlists.set(p);
    if (JSON.stringify(d ?? null) !== JSON.stringify(get(discovery))) discovery.set(d ?? null);
  }

  async function refreshRecents(): Promise<void> {
    // A failed request keeps the list shown.
    let reply: Json;
    try {
      reply = await client.api.recentPlays();
    } catch {
      return;
    }
    // The same list again writes nothing: the 30 s refresh usually brings no new play.
    const ids = countedRecentIds(reply);
    if (!sameRecords(ids, get(recentIds))) recentIds.set(ids);
  }

  return { tracks, browsable, searchIndex, artists, albums, playlists, discovery, recentIds, playlistVersion, requestsVersion, refreshLibrary, refreshRecents };
}

export type Library = ReturnType<typeof createLibrary>;
