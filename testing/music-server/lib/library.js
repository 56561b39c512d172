// The server's mutable data, built from the fixtures and the measured media: tracks with their
// ratings, playlists, play history, radio, requests, follows, notifications, preferences and books.
import {
  BOOKS, CATALOG, COVER_COLOURS, DISCOVERY_PICKS, FOLLOWS, LYRICS, NOTIFICATIONS, PLAYLISTS, RECENT_PLAYS, STORE_BOOKS, TRACKS,
} from './fixtures.js';
import { HttpError } from './replies.js';

export const RATINGS = ['favorited', 'disliked', 'neutral'];
const clone = (value) => structuredClone(value);

export class Library {
  #listedJson = null;

  /**
   * @param {{durations: Record<string, number>}} media  @param {string} coverBase absolute URL of /covers
   * @param {number} [size] tracks in all: the demo ones, then generated ones up to this many
   */
  constructor(media, coverBase, size = 0) {
    this.media = media;
    this.coverBase = coverBase;
    const fixtures = [...TRACKS, ...generatedTracks(size - TRACKS.length)];
    this.tracks = fixtures.map((t) => ({
      id: t.id, title: t.title, artist: t.artist, album: t.album, album_artist: t.album_artist, year: t.year,
      disc_no: t.disc_no, track_no: t.track_no, duration_sec: media.durations[`track-${t.file}.${t.format}`] ?? t.seconds,
      state: t.state, origin: t.origin, loudness_lufs: t.loudness_lufs,
    }));
    this.byId = new Map(this.tracks.map((t) => [t.id, t]));
    this.unlisted = new Set();
    this.lyricsOf = new Map(Object.entries(LYRICS).map(([k, v]) => [Number(k), v]));
    this.files = new Map(fixtures.map((t) => [t.id, { name: `track-${t.file}.${t.format}`, format: t.format }]));
    this.playlists = new Map(PLAYLISTS.map((p) => [p.id, clone(p)]));
    if (size > TRACKS.length) {
      const ids = this.tracks.map((t) => t.id);
      const id = Math.max(...PLAYLISTS.map((p) => p.id)) + 1;
      this.playlists.set(id, { id, name: 'Everything Long', track_ids: Array.from({ length: 2000 }, (_, i) => ids[i % ids.length]) });
    }
    this.nextPlaylistId = Math.max(...PLAYLISTS.map((p) => p.id)) + 1;
    this.recent = clone(RECENT_PLAYS);
    this.playEvents = [];
    this.station = null;
    this.nextStationId = 1;
    this.nextRowId = 1;
    this.radioPending = 0;
    this.requests = [];
    this.nextRequestId = 1;
    this.follows = FOLLOWS.map((f) => ({ ...f, picture_url: this.cover(f.deezer_id) }));
    this.notifications = clone(NOTIFICATIONS);
    this.preferences = { accent: '#ffb1cf' };
    this.books = new Map([...BOOKS, ...generatedBooks(Math.floor(Math.max(0, size - TRACKS.length) / TRACKS_PER_BOOK))].map((b) => [b.id, this.#bookRecord(b)]));
    this.nextBookmarkId = 1;
    this.progressLog = [];
    this.bookRequests = [];
  }

  /** A cover picture for any number: albums, artists, books and catalogue items share a few colours. */
  cover(n) {
    return `${this.coverBase}/cover-${n % COVER_COLOURS.length}.jpg`;
  }

  coverFileFor(trackId) {
    const t = this.track(trackId);
    // One index per album (or single artist), made once: large libraries ask for many covers.
    this.coverIndex ??= new Map([...new Set(this.tracks.map((x) => x.album ?? `artist:${x.artist}`))].map((name, i) => [name, i]));
    return `cover-${this.coverIndex.get(t.album ?? `artist:${t.artist}`) % COVER_COLOURS.length}.jpg`;
  }

  track(id) {
    const t = this.byId.get(id);
    if (!t) throw new HttpError(404, 'no such track');
    return t;
  }

  /** The tracks /library/tracks lists: all but those a test took out of the listing. */
  listedTracks() {
    return this.unlisted.size === 0 ? this.tracks : this.tracks.filter((t) => !this.unlisted.has(t.id));
  }

  /**
   * That list as the reply's bytes, written again only after it changed: a server keeps a large
   * listing ready rather than building megabytes of JSON per request, and a double that did would
   * make the client look slower than it is.
   */
  listedTracksJson() {
    return (this.#listedJson ??= Buffer.from(JSON.stringify(this.listedTracks())));
  }

  unlist(ids) {
    for (const id of this.#checkTrackIds(ids)) this.unlisted.add(id);
    this.#listedJson = null;
  }

  setLyrics(id, body) {
    this.track(id);
    const text = (v) => (v === undefined || v === null ? null : typeof v === 'string' ? v : badLyrics());
    this.lyricsOf.set(id, { synced: text(body.synced), plain: text(body.plain) });
  }

  rate(id, state) {
    if (!RATINGS.includes(state)) throw new HttpError(400, `state must be one of ${RATINGS.join(', ')}`);
    this.track(id).state = state;
    this.#listedJson = null;
  }

  lyrics(id) {
    this.track(id);
    const found = this.lyricsOf.get(id);
    return found ? { found: true, synced: found.synced, plain: found.plain } : { found: false, synced: null, plain: null };
  }

  discovery() {
    return { picks: clone(DISCOVERY_PICKS) };
  }

  // Playlists

  playlist(id) {
    const p = this.playlists.get(id);
    if (!p) throw new HttpError(404, 'no such playlist');
    return p;
  }

  listPlaylists() {
    return [...this.playlists.values()].map((p) => ({ id: p.id, name: p.name, track_count: p.track_ids.length }));
  }

  createPlaylist(name, trackIds = []) {
    const id = this.nextPlaylistId++;
    this.playlists.set(id, { id, name: checkName(name), track_ids: this.#checkTrackIds(trackIds) });
    return id;
  }

  playlistEntries(id) {
    return this.playlist(id).track_ids.map((track_id, position) => ({ track_id, position }));
  }

  /** Appends; a whole replacement when `replace` (the reorder call sends every id in the new order). */
  setPlaylistTracks(id, trackIds, { replace }) {
    const p = this.playlist(id);
    const ids = this.#checkTrackIds(trackIds);
    p.track_ids = replace ? ids : [...p.track_ids, ...ids];
  }

  removeFromPlaylist(id, trackId) {
    const p = this.playlist(id);
    const at = p.track_ids.indexOf(trackId);
    if (at < 0) throw new HttpError(404, 'track is not in the playlist');
    p.track_ids.splice(at, 1);
  }

  #checkTrackIds(ids) {
    if (!Array.isArray(ids) || !ids.every(Number.isInteger)) throw new HttpError(400, 'track_ids must be a list of track ids');
    for (const id of ids) this.track(id);
    return [...ids];
  }

  generatePlaylist(body) {
    const count = body.count ?? 5;
    if (!Number.isInteger(count) || count < 1) throw new HttpError(400, 'count must be a whole number above 0');
    const ids = this.tracks.filter((t) => !t.origin).slice(0, count).map((t) => t.id);
    return this.createPlaylist(typeof body.name === 'string' && body.name.trim() ? body.name : String(body.prompt ?? 'Generated'), ids);
  }

  // Play history

  addPlayEvents(events) {
    if (!Array.isArray(events)) throw new HttpError(400, 'events must be a list');
    for (const e of events) {
      if (!e || !Number.isInteger(e.track_id) || !['start', 'skip', 'complete'].includes(e.event_type)) {
        throw new HttpError(400, 'each event needs a track_id and an event_type of start, skip or complete');
      }
    }
    for (const e of events) {
      this.playEvents.push(clone(e));
      if (e.event_type === 'start') this.recent.unshift({ track_id: e.track_id, is_counted_play: false });
      if (e.event_type === 'complete' || (e.played_sec ?? 0) >= 30) {
        const entry = this.recent.find((r) => r.track_id === e.track_id);
        if (entry) entry.is_counted_play = true;
      }
    }
  }

  recentPlays(limit) {
    return this.recent.slice(0, limit);
  }

  // Radio

  startRadio(kind, seed) {
    if (!['song', 'artist', 'prompt', 'dj'].includes(kind)) throw new HttpError(400, 'kind must be song, artist, prompt or dj');
    const artist = seed && typeof seed === 'object' ? seed.artist : undefined;
    const pool = this.tracks.filter((t) => !t.origin);
    const ordered = [...pool.filter((t) => t.artist === artist), ...pool.filter((t) => t.artist !== artist)];
    const pending = this.radioPending;
    this.radioPending = 0;
    this.station = {
      id: this.nextStationId++, kind, seed: seed ?? null, status: 'active', position: 0, curating: pending > 0,
      direction: '', playlist_id: null, tracks: [],
    };
    // A station set up by a test with rows still being picked holds only those.
    if (pending > 0) {
      for (let i = 0; i < pending; i++) this.#addRow(null, 'Still picking');
      return this.station;
    }
    for (const t of ordered.slice(0, 5)) this.#addRow(t, artist ? `Because you like ${artist}` : 'Picked for you');
    return this.station;
  }

  #addRow(t, reason) {
    const s = this.station;
    s.tracks.push({
      row_id: this.nextRowId++, track_id: t ? t.id : null, state: t ? 'ready' : 'pending', position: s.tracks.length,
      title: t ? t.title : '', artist: t ? t.artist : '', reason,
    });
  }

  /** A track the server found for a station or a request: a copy of a demo file under a new id. */
  #addTrack(fields) {
    const id = Math.max(...this.tracks.map((t) => t.id)) + 1;
    const model = this.track(TRACKS[(id - 1) % TRACKS.length].id);
    const t = {
      id, title: fields.title, artist: fields.artist, album: fields.album ?? null, album_artist: fields.artist, year: null,
      disc_no: null, track_no: null, duration_sec: model.duration_sec, state: 'neutral', origin: fields.origin ?? null, loudness_lufs: null,
    };
    this.tracks.push(t);
    this.byId.set(id, t);
    this.coverIndex = undefined;
    this.#listedJson = null;
    this.files.set(id, this.files.get(model.id));
    return t;
  }

  /** Every pending row of the station gets a new radio track; the station stops curating. */
  curateRadio() {
    const s = this.station;
    if (!s) throw new HttpError(404, 'no station');
    for (const row of s.tracks.filter((r) => r.state === 'pending')) {
      const t = this.#addTrack({ title: `Radio Find ${row.row_id}`, artist: 'New Finds', origin: 'radio' });
      Object.assign(row, { track_id: t.id, state: 'ready', title: t.title, artist: t.artist, reason: 'A new find' });
    }
    s.curating = false;
    return s;
  }

  activeStation(id) {
    if (!this.station || this.station.id !== id || this.station.status !== 'active') throw new HttpError(404, 'no such station');
    return this.station;
  }

  radioPlayed(id, rowId) {
    const s = this.activeStation(id);
    const row = s.tracks.find((r) => r.row_id === rowId);
    if (!row) throw new HttpError(404, 'no such row');
    row.state = 'played';
    s.position = Math.max(s.position, row.position + 1);
    // The station grows as it is listened to: one more row per played one.
    const used = new Set(s.tracks.map((r) => r.track_id));
    const fresh = this.tracks.find((t) => !t.origin && !used.has(t.id));
    if (fresh) this.#addRow(fresh, 'Up next on the station');
    return s;
  }

  radioSteer(id, direction) {
    const s = this.activeStation(id);
    if (typeof direction !== 'string' || direction.trim() === '') throw new HttpError(400, 'direction is required');
    s.direction = direction;
    const used = new Set(s.tracks.map((r) => r.track_id));
    const fresh = this.tracks.find((t) => !t.origin && !used.has(t.id));
    if (fresh) this.#addRow(fresh, `Steered: ${direction}`);
    return s;
  }

  radioSave(id, name) {
    const s = this.activeStation(id);
    s.playlist_id = this.createPlaylist(name, s.tracks.map((r) => r.track_id).filter((x) => x !== null));
    return s.playlist_id;
  }

  radioEnd(id) {
    this.activeStation(id).status = 'ended';
    this.station = null;
  }

  // Catalogue and requests

  #catalogTrack(t) {
    return { ...t, cover_url: this.cover(t.deezer_id) };
  }

  #catalogAlbum(a) {
    return { ...a, cover_url: this.cover(a.deezer_id) };
  }

  catalogSearch(q) {
    const has = (...texts) => texts.some((x) => typeof x === 'string' && x.toLowerCase().includes(q.toLowerCase()));
    const tracks = CATALOG.tracks.filter((t) => has(t.title, t.artist, t.album)).map((t) => this.#catalogTrack(t));
    return {
      top: tracks[0] ?? null,
      tracks,
      albums: CATALOG.albums.filter((a) => has(a.album, a.artist)).map((a) => this.#catalogAlbum(a)),
      artists: CATALOG.artists.filter((a) => has(a.name)).map((a) => ({ ...a, picture_url: this.cover(a.deezer_id) })),
    };
  }

  catalogArtist(deezerId, name) {
    const artist = CATALOG.artists.find((a) => String(a.deezer_id) === deezerId);
    if (!artist) throw new HttpError(404, 'no such artist');
    return CATALOG.albums.filter((a) => a.artist === (name || artist.name)).map((a) => this.#catalogAlbum(a));
  }

  catalogAlbum(deezerId) {
    const album = CATALOG.albums.find((a) => String(a.deezer_id) === deezerId);
    if (!album) throw new HttpError(404, 'no such album');
    return CATALOG.tracks.filter((t) => t.album === album.album).map((t) => this.#catalogTrack(t));
  }

  addRequest(body) {
    if (body.kind !== 'track' && body.kind !== 'album') throw new HttpError(400, 'kind must be track or album');
    const request = {
      id: this.nextRequestId++, kind: body.kind, title: body.title ?? null, album: body.album ?? null, artist: body.artist ?? null,
      cover_url: body.cover_url ?? null, state: 'queued', queue_position: this.requests.length + 1, progress: 0,
      detail: 'Waiting in the queue', songs: [{ name: body.title ?? body.album ?? 'Unknown', done: false }],
    };
    this.requests.push(request);
    return request;
  }

  request(id) {
    const r = this.requests.find((x) => x.id === id);
    if (!r) throw new HttpError(404, 'no such request');
    return r;
  }

  cancelRequest(id) {
    const r = this.request(id);
    if (r.state === 'done' || r.state === 'cancelled') throw new HttpError(409, `the request is already ${r.state}`);
    r.state = 'cancelled';
  }

  /** A test moves a request on; a request that becomes done brings its songs into the library. */
  advanceRequest(id, change) {
    const r = this.request(id);
    const wasDone = r.state === 'done';
    for (const key of ['state', 'progress', 'queue_position', 'detail', 'songs']) if (key in change) r[key] = clone(change[key]);
    if (r.state === 'done' && !wasDone) {
      const names = r.kind === 'album' && Array.isArray(r.songs) && r.songs.length ? r.songs.map((x) => x.name) : [r.title ?? 'Unknown'];
      for (const title of names) this.#addTrack({ title, artist: r.artist ?? 'Unknown', album: r.album });
    }
    return r;
  }

  follow(body) {
    if (typeof body.name !== 'string' || body.name.trim() === '') throw new HttpError(400, 'name is required');
    this.follows = this.follows.filter((f) => f.name !== body.name);
    this.follows.push({ deezer_id: body.deezer_id ?? null, name: body.name, picture_url: body.picture_url ?? null });
  }

  unfollow(deezerId) {
    const before = this.follows.length;
    this.follows = this.follows.filter((f) => String(f.deezer_id) !== deezerId);
    if (this.follows.length === before) throw new HttpError(404, 'not followed');
  }

  notificationList() {
    return { items: clone(this.notifications), unread: this.notifications.filter((n) => !n.read).length };
  }

  addNotification(body) {
    const text = (v, name) => {
      if (typeof v !== 'string') throw new HttpError(400, `${name} must be a text`);
      return v;
    };
    const item = {
      id: Math.max(0, ...this.notifications.map((n) => n.id)) + 1, kind: text(body.kind ?? 'system', 'kind'),
      title: text(body.title, 'title'), body: text(body.body ?? '', 'body'),
      created_at: text(body.created_at ?? new Date().toISOString(), 'created_at'), read: body.read === true,
    };
    this.notifications.unshift(item);
    return item;
  }

  markRead(id) {
    const n = this.notifications.find((x) => x.id === id);
    if (!n) throw new HttpError(404, 'no such notification');
    n.read = true;
  }

  setAccent(preferences) {
    const accent = preferences?.accent;
    if (typeof accent !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(accent)) throw new HttpError(400, 'accent must be a colour like #rrggbb');
    this.preferences.accent = accent;
  }

  // Books

  #bookRecord(b) {
    const singleFile = b.chapters.some((c) => c.start_sec > 0);
    const file = b.file ?? b.id;
    const total = this.media.durations[`book-${file}.${b.format}`];
    const chapters = b.chapters.map((c, i) => {
      const next = b.chapters[i + 1];
      const measured = singleFile
        ? (next ? next.start_sec : (total ?? c.start_sec + c.seconds)) - c.start_sec
        : this.media.durations[`book-${file}-${c.idx}.${b.format}`] ?? c.seconds;
      return { idx: c.idx, title: c.title, start_sec: c.start_sec, duration_sec: Math.round(measured * 1000) / 1000 };
    });
    return {
      id: b.id, title: b.title, authors: b.authors, narrators: b.narrators, series_name: b.series_name,
      series_position: b.series_position, cover_url: this.cover(b.id + 2), description: b.description,
      progress_chapter: b.progress_chapter, progress_position: b.progress_position, asin: b.asin, series_asin: b.series_asin,
      format: b.format, file, singleFile, chapters, bookmarks: [],
    };
  }

  book(id) {
    const b = this.books.get(id);
    if (!b) throw new HttpError(404, 'no such book');
    return b;
  }

  bookList() {
    return [...this.books.values()].map((b) => ({
      id: b.id, title: b.title, authors: b.authors, series_name: b.series_name, series_position: b.series_position,
      cover_url: b.cover_url, progress_chapter: b.progress_chapter, progress_position: b.progress_position,
    }));
  }

  bookDetail(id) {
    const b = this.book(id);
    const { asin: _a, series_asin: _s, format: _f, file: _fl, singleFile: _sf, ...detail } = b;
    return clone(detail);
  }

  /** The file of chapter n: the whole book for n = 0 in a single-file book, else chapter n's own. */
  chapterFile(id, n) {
    const b = this.book(id);
    if (b.singleFile ? n !== 0 : !b.chapters.some((c) => c.idx === n)) throw new HttpError(404, 'no such chapter stream');
    return { name: b.singleFile ? `book-${b.file}.${b.format}` : `book-${b.file}-${n}.${b.format}`, format: b.format };
  }

  saveProgress(id, body) {
    const b = this.book(id);
    const { chapter_idx: chapter, position_sec: position } = body;
    if (!Number.isInteger(chapter) || chapter < 0 || chapter >= b.chapters.length) throw new HttpError(400, 'chapter_idx is not a chapter of this book');
    if (typeof position !== 'number' || !(position >= 0)) throw new HttpError(400, 'position_sec must be a number, 0 or more');
    b.progress_chapter = chapter;
    b.progress_position = position;
    this.progressLog.push({ book_id: id, chapter_idx: chapter, position_sec: position });
  }

  addBookmark(id, body) {
    const b = this.book(id);
    if (!Number.isInteger(body.chapter_idx) || typeof body.position_sec !== 'number') {
      throw new HttpError(400, 'a bookmark needs chapter_idx and position_sec');
    }
    const mark = { id: this.nextBookmarkId++, chapter_idx: body.chapter_idx, position_sec: body.position_sec, note: body.note ?? null };
    b.bookmarks.push(mark);
    return mark;
  }

  deleteBookmark(id, markId) {
    const b = this.book(id);
    const before = b.bookmarks.length;
    b.bookmarks = b.bookmarks.filter((m) => m.id !== markId);
    if (b.bookmarks.length === before) throw new HttpError(404, 'no such bookmark');
  }

  /** A test sets the saved position of a book. */
  setBookProgress(id, change) {
    const b = this.book(id);
    if ('progress_chapter' in change) b.progress_chapter = change.progress_chapter;
    if ('progress_position' in change) b.progress_position = change.progress_position;
    return this.bookList().find((x) => x.id === id);
  }

  deleteBook(id) {
    this.book(id);
    this.books.delete(id);
  }

  /** Store items: the catalogue's books plus the ones in the library, which count as owned. */
  storeBooks() {
    const owned = [...this.books.values()].map((b) => ({
      asin: b.asin, title: b.title, authors: b.authors, narrators: b.narrators, series_name: b.series_name,
      series_position: b.series_position, series_asin: b.series_asin, cover_url: b.cover_url, owned: true, description: b.description,
    }));
    const others = STORE_BOOKS.filter((s) => !owned.some((o) => o.asin === s.asin))
      .map((s, i) => ({ ...s, cover_url: this.cover(i + 5) }));
    return [...owned, ...others];
  }

  bookSearch(q) {
    const needle = q.toLowerCase();
    return this.storeBooks().filter((b) => [b.title, b.authors, b.series_name].some((x) => x?.toLowerCase().includes(needle)))
      .map(({ description: _d, ...item }) => item);
  }

  storeBook(asin) {
    const item = this.storeBooks().find((b) => b.asin === asin);
    if (!item) throw new HttpError(404, 'no such book');
    return item;
  }

  series(seriesAsin) {
    const entries = this.storeBooks().filter((b) => b.series_asin === seriesAsin)
      .sort((a, b) => Number(a.series_position) - Number(b.series_position));
    if (entries.length === 0) throw new HttpError(404, 'no such series');
    return {
      series_name: entries[0].series_name,
      next_unowned_asin: entries.find((e) => !e.owned)?.asin ?? null,
      entries: entries.map(({ description: _d, ...item }) => item),
    };
  }
}

function badLyrics() {
  throw new HttpError(400, 'synced and plain must be texts or null');
}

// Generated tracks after the demo ones: about 12 per album, 2 albums per album artist, every
// seventh artist's name accented, every hundredth track with an origin. Their sound reuses the
// demo files in turn.
const ACCENTED = ['Émile Ørsted', 'Zoë Brontë', 'Beyoncé Núñez', 'Ångström Čapek'];
function generatedTracks(count) {
  const out = [];
  for (let n = 0; n < count; n++) {
    const id = TRACKS.length + 1 + n;
    const album = Math.floor(n / 12);
    const a = Math.floor(album / 2);
    const artist = a % 7 === 3 ? `${ACCENTED[a % ACCENTED.length]} ${a}` : `Artist ${a}`;
    const demo = TRACKS[n % TRACKS.length];
    out.push({
      id, title: n % 9 === 4 ? `Café Señal ${id}` : `Song ${id}`, artist, album: `Album ${album}`, album_artist: artist,
      year: 1990 + (album % 30), disc_no: 1, track_no: (n % 12) + 1, state: 'neutral', origin: n % 100 === 50 ? 'radio' : null,
      loudness_lufs: -14, format: demo.format, file: demo.id, seconds: demo.seconds,
    });
  }
  return out;
}

// Generated audiobooks for a large library: one per 60 generated tracks, all by one author, in
// series of ten with every seventh book on its own. Their sound is the demo's chapter book.
const TRACKS_PER_BOOK = 60;
function generatedBooks(count) {
  const model = BOOKS[1];
  return Array.from({ length: count }, (_, i) => {
    const alone = i % 7 === 6;
    return {
      ...model, id: BOOKS.length + 1 + i, file: model.id, title: `Volume ${i + 1}`, authors: 'P. Longshelf', narrators: 'Ada Quill',
      series_name: alone ? null : `Saga ${Math.floor(i / 10) + 1}`, series_position: alone ? null : String((i % 10) + 1),
      asin: `BGEN${i + 1}`, series_asin: alone ? null : `SGEN${Math.floor(i / 10) + 1}`, description: 'A generated book.',
      progress_chapter: 0, progress_position: i % 5 === 0 ? 12 : 0,
    };
  });
}

function checkName(name) {
  if (typeof name !== 'string' || name.trim() === '') throw new HttpError(400, 'name is required');
  return name;
}
