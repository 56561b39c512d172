import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  albumTracks,
  countedRecentIds,
  formatTime,
  greeting,
  groupAlbums,
  groupArtists,
  matchesAllTokens,
  moveTab,
  normalize,
  parseTabOrder,
  searchLibrary,
  buildSearchIndex,
  searchIndexed,
  totalTime,
} from './library';
import { createLibrary } from './library-stores';
import { createTracksReader, joinParts, parsePart } from './tracks-reply';
import { fakeFetch } from '../../test/fake-fetch';
import { track } from '../../test/fixtures';

describe('search', () => {
  const lib = [
    track(1, { title: 'Halo', artist: 'Beyoncé', album_artist: 'Beyoncé', album: 'I Am' }),
    track(2, { title: 'Help!', artist: 'The Beatles', album_artist: 'The Beatles', album: 'Help!' }),
    track(3, { title: 'Hidden', origin: 'radio' }),
  ];

  it.each([
    ['beyonce', [1]],
    ['the bea', [2]],
    ['eatles', []],
    ['  HELP  ', [2]],
    ['h', [1, 2]],
    ['hidden', []],
    ['   ', []],
  ])('%j finds %j', (query, ids) => {
    expect(searchLibrary(lib.filter((t) => !t.origin), query).map((t) => t.id)).toEqual(ids);
  });

  it('the search index gives the current records of the list', () => {
    const list = lib.filter((t) => !t.origin);
    const index = buildSearchIndex(list);
    const now = list.map((t) => ({ ...t, state: 'favorited' }));
    expect(searchIndexed(index, now, 'halo')).toEqual([now[0]]);
  });

  it.each([
    [null, ''],
    ['', ''],
    ['  Ｂｅｙｏｎｃé\t\n  Knowles ', 'beyonce knowles'],
    ['Ångström', 'angstrom'],
  ])('normalize(%j) = %j', (text, expected) => {
    expect(normalize(text)).toBe(expected);
  });

  it('needs every token to match the start of a word', () => {
    expect(matchesAllTokens('let it', 'let it be', 'beatles')).toBe(true);
    expect(matchesAllTokens('let xyz', 'let it be')).toBe(false);
    expect(matchesAllTokens('', 'anything')).toBe(false);
  });

  it('shows at most 200 results', () => {
    const many = Array.from({ length: 250 }, (_, i) => track(i, { title: 'same' }));
    expect(searchLibrary(many, 'same')).toHaveLength(200);
  });
});

describe('grouping', () => {
  const lib = [
    track(1, { album_artist: 'abba', album: 'Gold', year: null }),
    track(2, { album_artist: 'ABBA', album: 'Arrival', year: 1976 }),
    track(3, { album_artist: 'abba', album: 'Gold', year: 1992 }),
    track(4, { album_artist: 'abba', album: 'Voulez', year: 1979 }),
    track(5, { album_artist: 'Ænima', album: '' }),
    track(6, { album_artist: 'abba', album: 'Ring', year: null }),
  ];

  it('one artist per album artist, case kept apart and sorted together', () => {
    expect(groupArtists(lib)).toEqual([
      { name: 'abba', trackCount: 4, albumCount: 3, artId: 1 },
      { name: 'ABBA', trackCount: 1, albumCount: 1, artId: 2 },
      { name: 'Ænima', trackCount: 1, albumCount: 0, artId: 5 },
    ]);
  });

  it('albums take the first year met, sort newest first and put yearless ones last', () => {
    expect(groupAlbums(lib).map((a) => [a.albumArtist, a.album, a.year, a.trackCount, a.artId])).toEqual([
      ['abba', 'Gold', 1992, 2, 1],
      ['abba', 'Voulez', 1979, 1, 4],
      ['ABBA', 'Arrival', 1976, 1, 2],
      ['abba', 'Ring', null, 1, 6],
    ]);
  });

  it('album tracks sort by disc then track number, null as 0', () => {
    const tracks = [
      track(1, { disc_no: 2, track_no: 1 }),
      track(2, { disc_no: 1, track_no: 2 }),
      track(3, { disc_no: null, track_no: 5 }),
      track(4, { disc_no: 1, track_no: null }),
      track(5, { album: 'Other' }),
    ];
    expect(albumTracks(tracks, 'Artist', 'Album').map((t) => t.id)).toEqual([3, 4, 2, 1]);
  });
});

describe('formats', () => {
  it.each([
    [59.6, '1:00'],
    [-5, '0:00'],
    [NaN, '0:00'],
    [3725, '62:05'],
  ])('formatTime(%f) = %s', (s, text) => expect(formatTime(s)).toBe(text));

  it.each([
    [[3580], '1 hr 0 min'],
    [[29], '0 min'],
    [[1800, 2100], '1 hr 5 min'],
    [[], '0 min'],
  ])('totalTime(%j) = %s', (durations, text) => {
    expect(totalTime(durations.map((d, i) => track(i, { duration_sec: d })))).toBe(text);
  });

  it.each([
    [0, 'Up late'],
    [4, 'Up late'],
    [5, 'Good morning'],
    [12, 'Good afternoon'],
    [18, 'Good evening'],
  ])('greeting at %i is %s', (h, text) => expect(greeting(h)).toBe(text));
});

describe('tab order', () => {
  it.each([
    [null, ['Artists', 'Albums', 'Songs', 'Favorites', 'Audiobooks']],
    ['["Songs","Podcasts"]', ['Songs', 'Artists', 'Albums', 'Favorites', 'Audiobooks']],
    ['{"a":1}', ['Artists', 'Albums', 'Songs', 'Favorites', 'Audiobooks']],
    ['not json', ['Artists', 'Albums', 'Songs', 'Favorites', 'Audiobooks']],
    ['["Songs","Songs"]', ['Songs', 'Artists', 'Albums', 'Favorites', 'Audiobooks']],
  ])('stored %j', (stored, order) => expect(parseTabOrder(stored)).toEqual(order));

  it('moves swap neighbours and stop at the ends', () => {
    expect(moveTab(['a', 'b', 'c'], 1, -1)).toEqual(['b', 'a', 'c']);
    expect(moveTab(['a', 'b', 'c'], 2, 1)).toEqual(['a', 'b', 'c']);
  });
});

describe('library stores', () => {
  // The double's tracks reply, read by the page's own reader.
  function served(list: unknown, status = 200) {
    const server = { list, status };
    const read = createTracksReader(fakeFetch(() => ({ status: server.status, body: server.list })).fetch);
    // As the worker's client takes it: a whole reply's parts make its list.
    const tracksReply = async (since: number) => {
      const parts: unknown[] = [];
      const a = await read({ url: '/library/tracks', auth: 'Bearer t', timeoutMs: 1000, since }, (p) => parts.push(parsePart(p)));
      if (!a) throw new Error(`${server.status} on /library/tracks`);
      return parts.length ? { ...a, list: joinParts(parts) } : a;
    };
    return { server, tracksReply };
  }
  function apiWith(over: Record<string, (...args: never[]) => Promise<unknown>>) {
    const api = {
      tracksReply: served([track(1), track(2, { origin: 'radio' })]).tracksReply,
      playlists: async () => [{ id: 3, name: 'Mix', track_count: 2 }],
      discoveryCurrent: async () => ({ picks: [{ track_id: 1 }] }),
      recentPlays: async () => [],
      ...over,
    };
    return createLibrary({ api: api as never, ensureArtKey: async () => 'k' });
  }

  it('sets all three together and derives the browsable tracks', async () => {
    const lib = apiWith({
      tracksReply: served([track(1, { title: 'Café ♪' }), track(2, { origin: 'radio' })]).tracksReply,
      discoveryCurrent: async () => Promise.reject(new Error('500')),
    });
    await lib.refreshLibrary();
    expect(get(lib.tracks)).toHaveLength(2);
    expect(get(lib.tracks)[0].title).toBe('Café ♪');
    expect(get(lib.browsable).map((t) => t.id)).toEqual([1]);
    expect(get(lib.discovery)).toBeNull();
    expect(get(lib.artists)).toHaveLength(1);
  });

  it('an unchanged refresh writes no store; a changed one writes only what changed', async () => {
    const { server, tracksReply } = served([track(1), track(2)]);
    const lib = apiWith({ tracksReply });
    await lib.refreshLibrary();
    const writes = { tracks: 0, playlists: 0, discovery: 0 };
    const stops = (['tracks', 'playlists', 'discovery'] as const).map((k) => lib[k].subscribe(() => writes[k]++));
    await lib.refreshLibrary();
    expect(writes).toEqual({ tracks: 1, playlists: 1, discovery: 1 });
    const first = get(lib.tracks)[0];
    server.list = [track(1), track(2, { state: 'favorited' })];
    await lib.refreshLibrary();
    expect(writes).toEqual({ tracks: 2, playlists: 1, discovery: 1 });
    // The unchanged record is the one held, so what was made from it holds too.
    expect(get(lib.tracks)[0]).toBe(first);
    expect(get(lib.tracks)[1].state).toBe('favorited');
    stops.forEach((stop) => stop());
  });

  it('a changed reply that matches a local change writes nothing, and neither does the same one after it', async () => {
    const { server, tracksReply } = served([track(1), track(2)]);
    const lib = apiWith({ tracksReply });
    await lib.refreshLibrary();
    lib.tracks.update((list) => list.map((t) => (t.id === 2 ? { ...t, state: 'favorited' } : t)));
    const held = get(lib.tracks);
    server.list = held;
    await lib.refreshLibrary();
    await lib.refreshLibrary();
    expect(get(lib.tracks)).toBe(held);
  });

  it.each([
    ['the same as one no longer held', { serial: 7 }],
    ['what changed against one no longer held', { serial: 7, base: 6, kept: Int32Array.of(-1), records: [track(5)] }],
  ])('a reply %s is asked for whole', async (_, stale) => {
    const answers = [{ serial: 1, list: [track(1)] }, stale, { serial: 8, list: [track(1), track(2)] }];
    const asked: number[] = [];
    const lib = apiWith({ tracksReply: async (since: number) => (asked.push(since), answers.shift()!) });
    await lib.refreshLibrary();
    await lib.refreshLibrary();
    expect(asked).toEqual([0, 1, 0]);
    expect(get(lib.tracks).map((t) => t.id)).toEqual([1, 2]);
  });

  it('recent plays are written again only when they changed', async () => {
    let plays = [{ track_id: 1, is_counted_play: true }];
    const lib = apiWith({ recentPlays: async () => plays });
    let writes = 0;
    const stop = lib.recentIds.subscribe(() => writes++);
    await lib.refreshRecents();
    await lib.refreshRecents();
    expect([writes, get(lib.recentIds)]).toEqual([2, [1]]);
    plays = [{ track_id: 2, is_counted_play: true }, ...plays];
    await lib.refreshRecents();
    expect([writes, get(lib.recentIds)]).toEqual([3, [2, 1]]);
    stop();
  });

  it('a rating regroups nothing and keeps the search index; a rename does', () => {
    const lib = apiWith({});
    lib.tracks.set([track(1, { title: 'Alpha' }), track(2, { album: 'Other' })]);
    let groupings = 0;
    let indexes = 0;
    const stops = [lib.albums.subscribe(() => groupings++), lib.searchIndex.subscribe(() => indexes++)];
    lib.tracks.update((list) => list.map((t) => (t.id === 2 ? { ...t, state: 'favorited' } : t)));
    expect([groupings, indexes]).toEqual([1, 1]);
    expect(get(lib.browsable)[1].state).toBe('favorited');
    lib.tracks.update((list) => list.map((t) => (t.id === 1 ? { ...t, title: 'Beta' } : t)));
    expect([groupings, indexes]).toEqual([2, 2]);
    expect(get(lib.searchIndex)[0][0]).toBe('beta');
    stops.forEach((stop) => stop());
  });

  it('makes the search fields ahead, so the first search normalises nothing', async () => {
    const lib = apiWith({});
    lib.tracks.set(Array.from({ length: 3000 }, (_, i) => track(i + 1, { title: `Sóng ${i}` })));
    const before = get(lib.searchIndex);
    lib.tracks.update((list) => list.map((t) => (t.id === 2 ? { ...t, title: 'Renamed' } : t)));
    await vi.waitFor(() => new Promise((ok) => setTimeout(ok, 50)));
    const normalize = vi.spyOn(String.prototype, 'normalize');
    const index = get(lib.searchIndex);
    expect(normalize).not.toHaveBeenCalled();
    normalize.mockRestore();
    expect([index[0], index[1][0], index[2999]]).toEqual([before[0], 'renamed', before[2999]]);
  });

  it('groupings read with nobody subscribed are made once per list', () => {
    const lib = apiWith({});
    lib.tracks.set([track(1), track(2, { album: 'Other' })]);
    const first = [get(lib.artists), get(lib.albums), get(lib.searchIndex)];
    expect([get(lib.artists), get(lib.albums), get(lib.searchIndex)]).toEqual(first);
    [get(lib.artists), get(lib.albums), get(lib.searchIndex)].forEach((made, i) => expect(made).toBe(first[i]));
    lib.tracks.update((list) => [...list, track(3, { album: 'Third' })]);
    expect(get(lib.albums)).not.toBe(first[1]);
    expect(get(lib.albums)).toHaveLength(3);
  });

  it('the same reply after a local change puts the server state back', async () => {
    const lib = apiWith({});
    await lib.refreshLibrary();
    lib.tracks.update((list) => list.map((t) => (t.id === 1 ? { ...t, state: 'favorited' } : t)));
    await lib.refreshLibrary();
    expect(get(lib.tracks)[0].state).toBe(track(1).state);
  });

  it('a reply that is not a list fails and writes nothing', async () => {
    const lib = apiWith({});
    await lib.refreshLibrary();
    const before = get(lib.tracks);
    const broken = apiWith({ tracksReply: served({ error: 'x' }).tracksReply });
    broken.tracks.set(before);
    await expect(broken.refreshLibrary()).rejects.toThrow('not a list');
    expect(get(broken.tracks)).toBe(before);
  });

  it('keeps the stores on a failure and passes it on', async () => {
    const lib = apiWith({});
    await lib.refreshLibrary();
    const failing = apiWith({ playlists: async () => Promise.reject(new Error('503 on /playlists')) });
    failing.tracks.set(get(lib.tracks));
    await expect(failing.refreshLibrary()).rejects.toThrow('503');
    expect(get(failing.tracks)).toHaveLength(2);
    const noKey = createLibrary({ api: {} as never, ensureArtKey: async () => Promise.reject(new Error('key')) });
    await expect(noKey.refreshLibrary()).rejects.toThrow('key');
  });

  it('recent ids keep counted plays in order, each once, at most 30', () => {
    const events = [
      { track_id: 5, is_counted_play: true },
      { track_id: 6, is_counted_play: false },
      { track_id: 5, is_counted_play: true },
      ...Array.from({ length: 40 }, (_, i) => ({ track_id: 100 + i, is_counted_play: true })),
    ];
    const ids = countedRecentIds(events);
    expect(ids.slice(0, 2)).toEqual([5, 100]);
    expect(ids).toHaveLength(30);
    expect(countedRecentIds({ not: 'a list' })).toEqual([]);
  });

  it('a failed recents request keeps the list', async () => {
    const lib = apiWith({ recentPlays: async () => Promise.reject(new Error('down')) });
    lib.recentIds.set([1, 2]);
    await lib.refreshRecents();
    expect(get(lib.recentIds)).toEqual([1, 2]);
  });
});
