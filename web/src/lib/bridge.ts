import { get } from 'svelte/store';
import { REQUEST_LIMIT_MS, withinLimit } from './api';
import { isDesktopBase } from './desktop';
import { favoritesOf, type Track } from './library';
import type { Library } from './library-stores';
import type { Playback } from './playback';
import { shuffledAfter } from './queue';
import { KEYS, storedAccent, switchOn, type KeyValue } from './storage';

export const STATE_EVERY_MS = 1000;
export const LIBRARY_EVERY_MS = 45_000;
export const COMMAND_RETRY_MS = 1000;
const QUEUE_SHOWN = 30;
const RECENTS_SHOWN = 14;

export interface BridgeDeps {
  base: string;
  playback: Playback;
  library: Library;
  storage: KeyValue;
  artUrl(id: number): Promise<string>;
  playlistTracks(id: number): Promise<unknown>;
  fetch?: typeof fetch;
  random?: () => number;
}

const artOrNull = (deps: BridgeDeps, id: number) => deps.artUrl(id).catch(() => null);

function pick(t: Track, keys: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of keys) if (k in t) out[k] = t[k];
  return out;
}

export async function buildNowPlayingState(deps: BridgeDeps, libraryVersion: string) {
  const p = deps.playback;
  const cur = get(p.nowPlaying);
  const q = get(p.queue);
  const idx = p.queueIndex();
  const upcoming = q.slice(idx + 1, idx + 1 + QUEUE_SHOWN);
  const [art, queueArt] = await Promise.all([
    cur ? artOrNull(deps, cur.id) : Promise.resolve(null),
    Promise.all(upcoming.map((t) => artOrNull(deps, t.id))),
  ]);
  return {
    track: cur ? pick(cur, ['id', 'title', 'artist', 'album', 'state']) : null,
    artUrl: art,
    playing: get(p.playing),
    position: get(p.positionSec),
    duration: get(p.durationSec),
    shuffle: get(p.shuffleOn),
    repeatOne: get(p.repeatOne),
    volume: get(p.volume),
    accent: storedAccent(deps.storage),
    libraryVersion,
    queue: upcoming.map((t, i) => ({ id: t.id, title: t.title, artist: t.artist, artUrl: queueArt[i] })),
    notifyPopups: switchOn(deps.storage, KEYS.notifyPopups),
    notifyClickable: switchOn(deps.storage, KEYS.notifyClickable),
  };
}

export function libraryVersionKey(trackCount: number, playlists: { id: number; track_count: number }[], recentIds: number[]): string {
  return `${trackCount}|${playlists.map((p) => `${p.id}:${p.track_count}`).join(',')}|${recentIds.slice(0, 5).join('.')}`;
}

export async function buildLibrarySnapshot(deps: BridgeDeps, version: string) {
  const lib = deps.library;
  const all = get(lib.tracks);
  const browsable = get(lib.browsable);
  const byId = new Map(all.map((t) => [t.id, t] as const));
  const recents = get(lib.recentIds)
    .slice(0, RECENTS_SHOWN)
    .map((id) => byId.get(id))
    .filter((t): t is Track => t !== undefined);
  const albums = get(lib.albums);
  const [recentArt, albumArt] = await Promise.all([
    Promise.all(recents.map((t) => artOrNull(deps, t.id))),
    Promise.all(albums.map((a) => artOrNull(deps, a.firstId))),
  ]);
  return {
    version,
    playlists: get(lib.playlists).map((p) => ({ id: p.id, name: p.name, count: p.track_count })),
    favoritesCount: favoritesOf(browsable).length,
    totalCount: browsable.length,
    recents: recents.map((t, i) => ({ id: t.id, title: t.title, artist: t.artist, artUrl: recentArt[i] })),
    artists: get(lib.artists).map((a) => ({ name: a.name, count: a.trackCount })),
    albums: albums.map((a, i) => ({ albumArtist: a.albumArtist, album: a.album, year: a.year, count: a.trackCount, artUrl: albumArt[i] })),
  };
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const shuffledFlag = (v: unknown) => v !== false;

/** Carries out one control command; unknown actions and mistyped fields are ignored. */
export async function runCommand(deps: BridgeDeps, cmd: unknown): Promise<void> {
  if (cmd === null || typeof cmd !== 'object') return;
  const c = cmd as Record<string, unknown>;
  const p = deps.playback;
  const lib = deps.library;
  const browsable = () => get(lib.browsable);
  switch (c.action) {
    case 'toggle':
      return p.toggle();
    case 'next':
      return p.next();
    case 'previous':
      return p.previous();
    case 'seek':
      if (isNumber(c.value)) p.seek(c.value);
      return;
    case 'shuffle':
      return p.toggleShuffle();
    case 'repeat':
      return p.toggleRepeatOne();
    case 'volume':
      if (isNumber(c.value)) p.volume.set(Math.min(1, Math.max(0, c.value)));
      return;
    case 'thumbUp':
      return p.rateCurrent('favorited');
    case 'thumbDown':
      return p.rateCurrent('disliked');
    case 'shuffleAll':
      return p.playAll(browsable(), true);
    case 'playFavorites': {
      const favs = favoritesOf(browsable());
      if (favs.length > 0) await p.playAll(favs, true);
      return;
    }
    case 'playPlaylist': {
      if (!isNumber(c.id)) return;
      const entries = await deps.playlistTracks(c.id).catch(() => []);
      if (!Array.isArray(entries)) return;
      const byId = new Map(get(lib.tracks).map((t) => [t.id, t] as const));
      const list = [...entries]
        .sort((a, b) => (a?.position ?? 0) - (b?.position ?? 0))
        .map((e) => byId.get(e?.track_id))
        .filter((t): t is Track => t !== undefined);
      if (list.length > 0) await p.playAll(list, shuffledFlag(c.shuffled));
      return;
    }
    case 'playArtist': {
      const list = browsable().filter((t) => t.album_artist === c.name);
      if (list.length > 0) await p.playAll(list, shuffledFlag(c.shuffled));
      return;
    }
    case 'playAlbum': {
      const list = browsable()
        .filter((t) => t.album_artist === c.albumArtist && t.album === c.album)
        .sort((a, b) => (a.disc_no ?? 0) - (b.disc_no ?? 0) || (a.track_no ?? 0) - (b.track_no ?? 0));
      if (list.length > 0) await p.playAll(list, false);
      return;
    }
    case 'jumpQueue': {
      const t = get(p.queue).find((q) => q.id === c.id);
      if (t) await p.jumpToQueued(t);
      return;
    }
    case 'removeQueue':
      if (isNumber(c.id)) p.removeFromQueue(c.id);
      return;
    case 'playTrack': {
      const t = get(lib.tracks).find((x) => x.id === c.id);
      if (!t) return;
      return p.playFrom(t, shuffledAfter(t, browsable(), deps.random));
    }
    default:
      return;
  }
}

export function createControlBridge(deps: BridgeDeps) {
  const fetchFn = () => deps.fetch ?? globalThis.fetch;
  let started = false;
  let acceptedVersion = '';

  const post = (path: string, body: unknown) =>
    withinLimit(REQUEST_LIMIT_MS, (signal) => fetchFn()(deps.base + path, { method: 'POST', body: JSON.stringify(body), signal }));

  async function postState(): Promise<void> {
    try {
      await post('/control/state', await buildNowPlayingState(deps, acceptedVersion));
    } catch {
      // the next second brings another post
    }
  }

  async function postLibrary(): Promise<void> {
    const lib = deps.library;
    const all = get(lib.tracks);
    if (all.length === 0) return;
    const key = libraryVersionKey(all.length, get(lib.playlists), get(lib.recentIds));
    if (key === acceptedVersion) return;
    try {
      const res = await post('/control/library', await buildLibrarySnapshot(deps, key));
      if (res.ok) acceptedVersion = key;
    } catch {
      // nothing remembered: the next attempt sends it again
    }
  }

  async function pollCommands(): Promise<void> {
    for (;;) {
      let batch: unknown;
      try {
        // The long poll waits by design (up to 25 s), so it has no time limit. It takes the
        // commands off the queue, which only a POST may do.
        const res = await fetchFn()(`${deps.base}/control/commands`, { method: 'POST' });
        batch = await res.json();
        // An error reply or one that is not a list is a failure too: retrying it at once would spin.
        if (!res.ok || !Array.isArray(batch)) throw new Error('bad command reply');
      } catch {
        await new Promise((r) => setTimeout(r, COMMAND_RETRY_MS));
        continue;
      }
      for (const cmd of batch) {
        // Each command runs on its own: one that fails must not drop the rest of the batch,
        // which the server has already handed over.
        runCommand(deps, cmd).catch(() => {});
      }
      if (batch.length > 0) void postState();
    }
  }

  function start(): boolean {
    if (started || !isDesktopBase(deps.base)) return false;
    started = true;
    setInterval(() => void postState(), STATE_EVERY_MS);
    void pollCommands();
    setInterval(() => void postLibrary(), LIBRARY_EVERY_MS);
    void postLibrary();
    return true;
  }

  return { start, postState, postLibrary, acceptedVersion: () => acceptedVersion };
}
