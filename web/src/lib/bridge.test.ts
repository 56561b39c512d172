import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { buildLibrarySnapshot, buildNowPlayingState, createControlBridge, libraryVersionKey, runCommand, type BridgeDeps } from './bridge';
import { createLibrary } from './library-stores';
import { createPlayback } from './playback';
import { memoryStorage, type KeyValue } from './storage';
import { FakeAudio, playbackDeps } from '../../test/fake-audio';
import { fakeFetch, type Reply, type Sent } from '../../test/fake-fetch';
import { track } from '../../test/fixtures';
import type { Track } from './library';

const BASE = 'http://127.0.0.1:17600';

function setup(opts: { stored?: Record<string, string>; fetch?: (r: Sent) => Reply | Promise<Reply>; base?: string } = {}) {
  const kv: KeyValue = memoryStorage(opts.stored);
  const library = createLibrary({ api: {} as never, ensureArtKey: async () => 'k' });
  const audio = new FakeAudio(true);
  const rated: unknown[] = [];
  const playback = createPlayback(
    playbackDeps(audio, {
      storage: kv,
      tracks: library.tracks,
      recentIds: library.recentIds,
      rate: async (...a) => void rated.push(a),
      random: () => 0.5,
    }),
  );
  const f = fakeFetch(opts.fetch);
  const deps: BridgeDeps = {
    base: opts.base ?? BASE,
    playback,
    library,
    storage: kv,
    artUrl: async (id) => (id === 13 ? Promise.reject(new Error('no key')) : `${BASE}/art/${id}?s=x`),
    playlistTracks: async (id) =>
      id === 9
        ? [
            { track_id: 3, position: 2 },
            { track_id: 404, position: 0 },
            { track_id: 1, position: 1 },
          ]
        : Promise.reject(new Error('404')),
    fetch: f.fetch,
    random: () => 0.5,
  };
  return { deps, playback, library, audio, sent: f.sent, rated, kv };
}

const lib = [
  track(1, { album_artist: 'A', album: 'X', disc_no: 1, track_no: 2, state: 'favorited' }),
  track(2, { album_artist: 'A', album: 'X', disc_no: 1, track_no: 1 }),
  track(3, { album_artist: 'B', album: 'Y', state: 'favorited' }),
  track(4, { album_artist: 'B', album: 'Y', origin: 'radio' }),
];
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('now-playing state', () => {
  it('with nothing playing: no track, stored defaults, queue from the second entry', async () => {
    const { deps, playback } = setup();
    playback.queue.set(lib.slice(0, 3));
    const st = await buildNowPlayingState(deps, '');
    expect(st).toEqual({
      track: null,
      artUrl: null,
      playing: false,
      position: 0,
      duration: 0,
      shuffle: false,
      repeatOne: false,
      volume: 1,
      accent: '#ffb1cf',
      libraryVersion: '',
      queue: [2, 3].map((id) => ({ id, title: `Song ${id}`, artist: 'Artist', artUrl: `${BASE}/art/${id}?s=x` })),
      notifyPopups: true,
      notifyClickable: true,
    });
    expect(Object.keys(st)[0]).toBe('track');
  });

  it('lists up to 30 following entries, none past the end, and tolerates missing artwork', async () => {
    const { deps, playback } = setup({ stored: { 'nuvex.notifyPopups': '0', 'nuvex.notifyClickable': 'no', 'nuvex.accent': '#123456' } });
    const q = Array.from({ length: 45 }, (_, i) => track(i + 1));
    await playback.playFrom(q[1], q);
    let st = await buildNowPlayingState(deps, 'v1');
    expect(st.queue.map((e) => e.id)).toEqual(Array.from({ length: 30 }, (_, i) => i + 3));
    expect(st.queue.find((e) => e.id === 13)?.artUrl).toBeNull();
    expect(st).toMatchObject({ track: { id: 2, title: 'Song 2', artist: 'Artist', album: 'Album', state: 'neutral' }, notifyPopups: false, notifyClickable: true, accent: '#123456', libraryVersion: 'v1' });
    await playback.jumpToQueued(q[44]);
    st = await buildNowPlayingState(deps, '');
    expect(st.queue).toEqual([]);
  });
});

describe('library snapshot', () => {
  it('builds the version key from counts, playlists and the five most recent ids', () => {
    expect(libraryVersionKey(812, [{ id: 3, track_count: 25 }, { id: 7, track_count: 10 }], [55, 41, 12])).toBe('812|3:25,7:10|55.41.12');
    expect(libraryVersionKey(0, [], [1, 2, 3, 4, 5, 6])).toBe('0||1.2.3.4.5');
  });

  it('lists browsable counts, recents found in all tracks, artists and albums', async () => {
    const { deps, library } = setup();
    library.tracks.set(lib);
    library.playlists.set([{ id: 5, name: 'Mix', track_count: 2 }]);
    library.recentIds.set([4, 99, 1]);
    const snap = await buildLibrarySnapshot(deps, 'key');
    expect(snap).toEqual({
      version: 'key',
      playlists: [{ id: 5, name: 'Mix', count: 2 }],
      favoritesCount: 2,
      totalCount: 3,
      recents: [4, 1].map((id) => ({ id, title: `Song ${id}`, artist: 'Artist', artUrl: `${BASE}/art/${id}?s=x` })),
      artists: [
        { name: 'A', count: 2 },
        { name: 'B', count: 1 },
      ],
      albums: [
        { albumArtist: 'A', album: 'X', year: 2020, count: 2, artUrl: `${BASE}/art/1?s=x` },
        { albumArtist: 'B', album: 'Y', year: 2020, count: 1, artUrl: `${BASE}/art/3?s=x` },
      ],
    });
  });

  it('posts only when the key changed since the last accepted one, and retries after a refusal', async () => {
    let status = 500;
    const { deps, library, sent } = setup({ fetch: () => ({ status, body: {} }) });
    const bridge = createControlBridge(deps);
    await bridge.postLibrary();
    expect(sent).toHaveLength(0); // library not loaded yet
    library.tracks.set(lib);
    await bridge.postLibrary();
    expect(bridge.acceptedVersion()).toBe('');
    status = 200;
    await bridge.postLibrary();
    expect(bridge.acceptedVersion()).toBe('4||');
    library.tracks.update((t) => t.map((x) => ({ ...x, state: 'disliked' })));
    await bridge.postLibrary();
    library.recentIds.set([2]);
    await bridge.postLibrary();
    expect(sent.map((r) => r.url)).toEqual(Array(3).fill(`${BASE}/control/library`));
    expect(bridge.acceptedVersion()).toBe('4||2');
  });
});

describe('command actions', () => {
  async function run(cmds: unknown[], prep?: (s: ReturnType<typeof setup>) => Promise<void> | void) {
    const s = setup();
    s.library.tracks.set(lib);
    await prep?.(s);
    for (const c of cmds) await runCommand(s.deps, c);
    await flush();
    return s;
  }
  const nowId = (s: ReturnType<typeof setup>) => get(s.playback.nowPlaying)?.id;
  const queueIds = (s: ReturnType<typeof setup>) => get(s.playback.queue).map((t: Track) => t.id);

  it.each([
    [1.5, 1],
    [-0.2, 0],
    [0.25, 0.25],
    ['0.5', 0.7],
  ])('volume %j sets %f', async (value, expected) => {
    const s = await run([{ action: 'volume', value }], (s) => s.playback.volume.set(0.7));
    expect(get(s.playback.volume)).toBe(expected);
  });

  it.each([
    [{ action: 'seek', value: 42 }, 42, []],
    [{ action: 'seek', value: '42' }, 0, []],
    [{ action: 'toggle' }, 0, [['play']]],
    [{ action: 'nope' }, 0, []],
    [{ value: 1 }, 0, []],
    ['junk', 0, []],
  ])('%j: position %f, audio calls %j', async (cmd, position, log) => {
    const s = setup();
    s.playback.nowPlaying.set(lib[0]); // Play acts only on a current track
    s.audio.log.length = 0;
    await runCommand(s.deps, cmd);
    expect(s.audio.currentTime).toBe(position);
    expect(s.audio.log).toEqual(log);
  });

  it('playAlbum never shuffles and follows disc and track order', async () => {
    const s = await run([{ action: 'playAlbum', albumArtist: 'A', album: 'X' }]);
    expect(queueIds(s)).toEqual([2, 1]);
    expect(get(s.playback.shuffleOn)).toBe(false);
  });

  it.each([
    [undefined, true],
    [null, true],
    [true, true],
    [false, false],
  ])('playArtist and playPlaylist with shuffled %j shuffle: %j', async (shuffled, on) => {
    const a = await run([{ action: 'playArtist', name: 'B', shuffled }]);
    expect(queueIds(a)).toEqual([3]); // the radio-only track stays out
    expect(get(a.playback.shuffleOn)).toBe(on);
    const p = await run([{ action: 'playPlaylist', id: 9, shuffled }]);
    expect(get(p.playback.shuffleOn)).toBe(on);
    if (!on) expect(queueIds(p)).toEqual([1, 3]);
  });

  it.each([
    [{ action: 'playPlaylist', id: '9' }],
    [{ action: 'playPlaylist', id: 8 }],
    [{ action: 'playArtist', name: 'Nobody' }],
    [{ action: 'jumpQueue', id: '2' }],
    [{ action: 'playTrack', id: '2' }],
    [{ action: 'playTrack', id: 77 }],
  ])('%j does nothing', async (cmd) => {
    const s = await run([cmd]);
    expect(nowId(s)).toBeUndefined();
  });

  it('playTrack starts the chosen track ahead of the shuffled library and leaves the shuffle flag', async () => {
    const s = await run([{ action: 'playTrack', id: 4 }]);
    expect(nowId(s)).toBe(4);
    expect(queueIds(s)[0]).toBe(4);
    expect([...queueIds(s)].sort()).toEqual([1, 2, 3, 4]);
    expect(get(s.playback.shuffleOn)).toBe(false);
  });

  it('jumpQueue and removeQueue act on queue entries', async () => {
    const s = await run([{ action: 'jumpQueue', id: 3 }, { action: 'removeQueue', id: 1 }], async (s) => {
      await s.playback.playFrom(lib[0], lib.slice(0, 3));
    });
    expect(nowId(s)).toBe(3);
    expect(queueIds(s)).toEqual([2, 3]);
  });

  it('thumbDown dislikes and skips; a second thumbUp returns to neutral', async () => {
    const s = await run([{ action: 'thumbDown' }], async (s) => {
      await s.playback.playFrom(lib[1], lib.slice(0, 3));
    });
    expect(s.rated).toEqual([[2, 'disliked']]);
    expect(nowId(s)).toBe(3);
    await runCommand(s.deps, { action: 'thumbUp' });
    expect(s.rated.at(-1)).toEqual([3, 'neutral']);
  });

  it('playFavorites plays the browsable favourites, and nothing without any', async () => {
    const s = await run([{ action: 'playFavorites' }]);
    expect([...queueIds(s)].sort()).toEqual([1, 3]);
    const none = setup();
    none.library.tracks.set([track(1)]);
    await runCommand(none.deps, { action: 'playFavorites' });
    expect(get(none.playback.nowPlaying)).toBeNull();
  });
});

describe('bridge loops', () => {
  it('does nothing outside desktop mode or when started twice', () => {
    expect(createControlBridge(setup({ base: '/api' }).deps).start()).toBe(false);
    const b = createControlBridge(setup({ fetch: () => new Promise(() => {}) }).deps);
    expect(b.start()).toBe(true);
    expect(b.start()).toBe(false);
  });

  it('carries out a batch, posts the state once at once, repeats a good poll at once and a failed one after 1 s', async () => {
    const replies: (Reply | null)[] = [
      { body: [{ action: 'repeat' }, { action: 'shuffle' }, { action: 'bogus' }] },
      { body: [] },
      new TypeError('down'),
      null,
    ];
    let polls = 0;
    const s = setup({
      fetch: (r) => {
        if (!r.url.endsWith('/control/commands')) return { body: {} };
        const reply = replies[polls++];
        return reply ?? new Promise(() => {});
      },
    });
    createControlBridge(s.deps).start();
    await vi.advanceTimersByTimeAsync(5);
    expect(polls).toBe(3);
    expect(s.sent.filter((r) => r.url.endsWith('/control/commands')).every((r) => r.method === 'POST')).toBe(true);
    expect(get(s.playback.repeatOne)).toBe(true);
    expect(get(s.playback.shuffleOn)).toBe(true);
    expect(s.sent.filter((r) => r.url.endsWith('/control/state'))).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(polls).toBe(4);
    // the timer's own posts start one second after the start
    expect(s.sent.filter((r) => r.url.endsWith('/control/state')).length).toBeGreaterThanOrEqual(2);
  });

  it('a reply that is not a list is retried after a pause, not at once', async () => {
    let polls = 0;
    const s = setup({ fetch: (r) => (r.url.endsWith('/control/commands') ? (polls++, { status: 404, body: { error: 'x' } }) : { body: {} }) });
    createControlBridge(s.deps).start();
    await vi.advanceTimersByTimeAsync(2500);
    expect(polls).toBe(3);
  });
});
