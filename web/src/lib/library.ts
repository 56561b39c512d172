// Pure library logic: grouping, search, sorting and the small text formats the views show.
export interface Track {
  id: number;
  title: string;
  artist: string;
  album?: string | null;
  album_artist: string;
  year?: number | null;
  disc_no?: number | null;
  track_no?: number | null;
  duration_sec: number;
  state?: string;
  origin?: string | null;
  loudness_lufs?: number | null;
  [field: string]: unknown;
}

export interface ArtistEntry {
  name: string;
  trackCount: number;
  albumCount: number;
  artId: number;
}

export interface AlbumEntry {
  album: string;
  albumArtist: string;
  year: number | null;
  trackCount: number;
  artId: number;
  firstId: number;
}

export interface Playlist {
  id: number;
  name: string;
  track_count: number;
}

export const TAB_NAMES = ['Artists', 'Albums', 'Songs', 'Favorites', 'Audiobooks'] as const;
export const SONGS_SHOWN = 2000;
export const RESULTS_SHOWN = 200;

export const isBrowsable = (t: Track): boolean => !t.origin;

// One collator for the artist and album sorts: `localeCompare` finds one on every call, which
// made sorting 1,700 albums take 17 ms.
const byText = new Intl.Collator().compare;
const byLowerName = (a: string, b: string) => byText(a.toLowerCase(), b.toLowerCase());

export function groupArtists(browsable: Track[]): ArtistEntry[] {
  const map = new Map<string, ArtistEntry & { albums: Set<string> }>();
  for (const t of browsable) {
    let e = map.get(t.album_artist);
    if (!e) map.set(t.album_artist, (e = { name: t.album_artist, trackCount: 0, albumCount: 0, artId: t.id, albums: new Set() }));
    e.trackCount++;
    if (t.album) e.albums.add(t.album);
  }
  return [...map.values()]
    .map(({ albums, ...e }) => ({ ...e, albumCount: albums.size }))
    .sort((a, b) => byLowerName(a.name, b.name));
}

export function groupAlbums(browsable: Track[]): AlbumEntry[] {
  const map = new Map<string, AlbumEntry>();
  for (const t of browsable) {
    if (!t.album) continue;
    const key = `${t.album_artist}\u001f${t.album}`;
    let e = map.get(key);
    if (!e) map.set(key, (e = { album: t.album, albumArtist: t.album_artist, year: null, trackCount: 0, artId: t.id, firstId: t.id }));
    e.trackCount++;
    if (e.year == null && t.year != null) e.year = t.year;
  }
  return [...map.values()].sort((a, b) => byLowerName(a.albumArtist, b.albumArtist) || (b.year ?? 0) - (a.year ?? 0));
}

export function normalize(text: string | null | undefined): string {
  if (!text) return '';
  return text.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase().trim().replace(/\s+/g, ' ');
}

const tokensOf = (query: string) => normalize(query).split(' ').filter(Boolean);
const tokenMatches = (tok: string, fields: readonly string[]) => fields.some((f) => f.startsWith(tok) || f.includes(` ${tok}`));

/** Every token of the query must start some word of some (already normalised) field. */
export function matchesAllTokens(query: string, ...fields: string[]): boolean {
  const tokens = tokensOf(query);
  return tokens.length > 0 && tokens.every((tok) => tokenMatches(tok, fields));
}

// A record is never changed in place (a change makes a new one), so its fields hold for its life.
const fieldsByTrack = new WeakMap<Track, string[]>();

/** The normalised title, artist, album artist and album of a track, made once per record. */
export function searchFields(t: Track): string[] {
  let f = fieldsByTrack.get(t);
  if (!f) fieldsByTrack.set(t, (f = [normalize(t.title), normalize(t.artist), normalize(t.album_artist), normalize(t.album)]));
  return f;
}

/** The search fields of each track of the list, position by position. */
export const buildSearchIndex = (list: readonly Track[]): string[][] => list.map(searchFields);

/** The first 200 tracks of `list` that match; `index` was built from a list of the same tracks in the same order. */
export function searchIndexed(index: readonly string[][], list: readonly Track[], text: string): Track[] {
  const tokens = tokensOf(text);
  const out: Track[] = [];
  if (tokens.length === 0) return out;
  for (let i = 0; i < index.length && out.length < RESULTS_SHOWN; i++) {
    if (tokens.every((tok) => tokenMatches(tok, index[i]))) out.push(list[i]);
  }
  return out;
}

export const searchLibrary = (browsable: Track[], text: string): Track[] => searchIndexed(buildSearchIndex(browsable), browsable, text);

/** Whether two track lists group and search alike: the same tracks in the same order with the same names. */
export function sameShape(a: readonly Track[], b: readonly Track[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x !== y && (x.id !== y.id || x.title !== y.title || x.artist !== y.artist || x.album !== y.album || x.album_artist !== y.album_artist || x.year !== y.year)) return false;
  }
  return true;
}

/** Whether two flat records hold the same values. */
export function sameRecord(x: unknown, y: unknown): boolean {
  if (x === y) return true;
  if (!x || !y || typeof x !== 'object' || typeof y !== 'object') return false;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => (x as Record<string, unknown>)[k] === (y as Record<string, unknown>)[k]);
}

/** Whether two replies of flat records hold the same values. */
export function sameRecords(a: unknown, b: unknown): boolean {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameRecord(a[i], b[i])) return false;
  return true;
}

export function parseTabOrder(stored: string | null): string[] {
  let names: unknown;
  try {
    names = JSON.parse(stored ?? '[]');
  } catch {
    return [...TAB_NAMES];
  }
  if (!Array.isArray(names)) return [...TAB_NAMES];
  const known = names.filter((n, i): n is string => (TAB_NAMES as readonly unknown[]).includes(n) && names.indexOf(n) === i);
  return [...known, ...TAB_NAMES.filter((n) => !known.includes(n))];
}

export function moveTab(order: string[], index: number, delta: -1 | 1): string[] {
  const j = index + delta;
  if (j < 0 || j >= order.length) return order;
  const next = [...order];
  [next[index], next[j]] = [next[j], next[index]];
  return next;
}

export function formatTime(seconds: number): string {
  const s = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function totalTime(tracks: Track[]): string {
  const minutes = Math.round(tracks.reduce((sum, t) => sum + (t.duration_sec || 0), 0) / 60);
  return minutes >= 60 ? `${Math.floor(minutes / 60)} hr ${minutes % 60} min` : `${minutes} min`;
}

export function greeting(hour: number): string {
  if (hour < 5) return 'Up late';
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

export const artistTracks = (browsable: Track[], name: string) => browsable.filter((t) => t.album_artist === name);

export function albumTracks(browsable: Track[], albumArtist: string, album: string): Track[] {
  return browsable
    .filter((t) => t.album_artist === albumArtist && (t.album ?? '') === album)
    .sort((a, b) => (a.disc_no ?? 0) - (b.disc_no ?? 0) || (a.track_no ?? 0) - (b.track_no ?? 0));
}

export const favoritesOf = (browsable: Track[]) => browsable.filter((t) => t.state === 'favorited');

export function tracksById(tracks: Track[]): Map<number, Track> {
  const map = new Map<number, Track>();
  for (const t of tracks) if (!map.has(t.id)) map.set(t.id, t);
  return map;
}

export function recentTracks(recentIds: number[], tracks: Track[], limit: number): Track[] {
  const byId = tracksById(tracks);
  const out: Track[] = [];
  for (const id of recentIds) {
    const t = byId.get(id);
    if (t) out.push(t);
    if (out.length === limit) break;
  }
  return out;
}

/** Ids of counted plays in reply order, each once, at most 30. */
export function countedRecentIds(events: unknown): number[] {
  const ids: number[] = [];
  if (!Array.isArray(events)) return ids;
  for (const e of events) {
    if (e?.is_counted_play === true && !ids.includes(e.track_id)) ids.push(e.track_id);
    if (ids.length === 30) break;
  }
  return ids;
}

export const isDiscoveryName = (name: string) => name === 'Discovery Weekly';
