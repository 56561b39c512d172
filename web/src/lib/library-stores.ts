import { derived, get, writable } from 'svelte/store';
import type { ApiClient, Json } from './api';
import {
  buildSearchIndex, countedRecentIds, groupAlbums, groupArtists, isBrowsable, sameRecords, sameShape, type Playlist, type Track,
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
  const playlists = writable<Playlist[]>([]);
  const discovery = writable<Discovery | null>(null);
  const recentIds = writable<number[]>([]);
  const playlistVersion = writable(0);
  const requestsVersion = writable(0);

  // The tracks reply last applied and the list the store held after it: while both still hold, the
  // same text again needs no parsing and no comparing (20,000 tracks are megabytes).
  let applied: { text: string; list: Track[] } | null = null;

  async function refreshLibrary(): Promise<void> {
    await client.ensureArtKey();
    const [text, p, d] = await Promise.all([
      client.api.tracksText(),
      client.api.playlists(),
      client.api.discoveryCurrent().catch((): Json => null),
    ]);
    const unchanged = applied !== null && applied.text === text && applied.list === get(tracks);
    const t: unknown = unchanged ? null : JSON.parse(text);
    if ((!unchanged && !Array.isArray(t)) || !Array.isArray(p)) throw new Error('library reply is not a list');
    // An unchanged library writes nothing, so nothing is drawn again.
    if (!unchanged) {
      if (!sameRecords(t, get(tracks))) tracks.set(t as Track[]);
      applied = { text, list: get(tracks) };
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
