import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { createPlayback, gainDbFor } from './playback';
import type { PlayEvent } from './play-events';
import { memoryStorage } from './storage';
import { FakeAudio, playbackDeps } from '../../test/fake-audio';
import { track } from '../../test/fixtures';
import type { Track } from './library';

const T0 = Date.UTC(2026, 0, 5, 10, 15, 30, 250);
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function setup(opts: { desktop?: boolean; stored?: Record<string, string>; rate?: () => Promise<unknown> } = {}) {
  const audio = new FakeAudio(opts.desktop ?? true);
  const events: PlayEvent[] = [];
  const tracks = writable<Track[]>([]);
  const recentIds = writable<number[]>([]);
  const refreshLibrary = vi.fn(async () => {});
  let n = 0;
  const p = createPlayback(
    playbackDeps(audio, {
      storage: memoryStorage(opts.stored),
      tracks,
      recentIds,
      sendPlayEvent: (e) => {
        events.push(e);
        audio.log.push([e.event_type, e.track_id, e.played_sec]);
      },
      rate: opts.rate ?? (async () => {}),
      refreshLibrary,
      now: () => Date.now(),
      random: () => 0,
      uuid: () => `u${++n}`,
    }),
  );
  audio.log.length = 0;
  return { p, audio, events, tracks, recentIds, refreshLibrary };
}

const list = [track(1), track(2), track(3)];
const ids = (ts: Track[]) => ts.map((t) => t.id);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

describe('loudness gain', () => {
  it.each([
    [null, 0],
    [-14, 0],
    [-20, 6],
    [-30, 6],
    [0, -14],
    [10, -18],
  ])('%s LUFS → %s dB', (lufs, db) => expect(gainDbFor({ loudness_lufs: lufs })).toBe(db));

  it('a missing track has no gain', () => expect(gainDbFor(null)).toBe(0));

  it('browser mode attenuates through the element volume and never boosts', async () => {
    const { p, audio } = setup({ desktop: false, stored: { 'nuvex.volume': '0.5' } });
    await p.playFrom(track(1, { loudness_lufs: -8 }), [track(1, { loudness_lufs: -8 })]);
    expect(audio.volume).toBeCloseTo(0.5 * Math.pow(10, -6 / 20));
    await p.playFrom(track(2, { loudness_lufs: -30 }), [track(2)]);
    expect(audio.volume).toBe(0.5);
    expect(audio.src).toBe('s/2');
  });
});

describe('request order of a desktop start', () => {
  it('skip of the replaced track, load, play, start, preload', async () => {
    const { p, audio, events } = setup();
    await p.playFrom(list[0], list);
    audio.currentTime = 12.5;
    vi.advanceTimersByTime(1000);
    await p.jumpToQueued(list[2]);
    expect(audio.log).toEqual([
      ['load', 's/1', 180, 0],
      ['play'],
      ['start', 1, 0],
      ['preload', 's/2', 180, 0],
      ['skip', 1, 12.5],
      ['load', 's/3', 180, 0],
      ['play'],
      ['start', 3, 0],
      ['preload', 's/1', 180, 0],
    ]);
    expect(events[1]).toEqual({
      track_id: 1,
      event_type: 'skip',
      played_sec: 12.5,
      track_duration: 180,
      context_type: 'desktop',
      played_at: '2026-01-05T10:15:30.250Z',
      client_event_id: 'u2',
    });
  });

  it('no preload with a one-track queue or with repeat-one on', async () => {
    const { p, audio } = setup();
    await p.playFrom(list[0], [list[0]]);
    p.toggleRepeatOne();
    await p.playFrom(list[0], list);
    expect(audio.log.filter((l) => l[0] === 'preload')).toEqual([]);
  });
});

describe('next and previous', () => {
  it.each([
    ['next on the last entry starts the first', 2, 'next', 1],
    ['next on the first goes to the second', 0, 'next', 2],
    ['previous on the first entry goes to the last', 0, 'previous', 3],
  ] as const)('%s', async (_n, start, op, expected) => {
    const { p } = setup();
    await p.playFrom(list[start], list);
    await p[op]();
    expect(get(p.nowPlaying)?.id).toBe(expected);
  });

  it('next on a one-track queue restarts it with a new start event, and reports the skip once', async () => {
    const { p, events } = setup();
    await p.playFrom(list[0], [list[0]]);
    await p.next();
    expect(events.map((e) => e.event_type)).toEqual(['start', 'skip', 'start']);
  });

  it.each([
    [3.0, 1],
    [3.1, 2],
  ])('previous at %f s lands on track %i', async (at, expected) => {
    const { p, audio, events } = setup();
    await p.playFrom(list[1], list);
    audio.currentTime = at;
    await p.previous();
    expect(get(p.nowPlaying)?.id).toBe(expected);
    if (at > 3) {
      expect(audio.currentTime).toBe(0);
      expect(events).toHaveLength(1);
    }
  });

  it('with an empty queue next and previous do nothing', async () => {
    const { p, audio } = setup();
    await p.next();
    await p.previous();
    expect(audio.log).toEqual([]);
  });

  it('playFrom with a track outside the list plays it at index 0; next starts the second entry', async () => {
    const { p } = setup();
    await p.playFrom(track(99), list);
    expect(get(p.nowPlaying)?.id).toBe(99);
    expect(p.queueIndex()).toBe(0);
    await p.next();
    expect(get(p.nowPlaying)?.id).toBe(2);
  });
});

describe('queue edits', () => {
  it('removeFromQueue ignores the current entry and keeps the current track when an earlier one goes', async () => {
    const { p } = setup();
    await p.playFrom(list[1], list);
    p.removeFromQueue(2);
    expect(ids(get(p.queue))).toEqual([1, 2, 3]);
    p.removeFromQueue(1);
    expect(ids(get(p.queue))).toEqual([2, 3]);
    expect(get(p.queue)[p.queueIndex()].id).toBe(2);
  });

  it.each([
    ['playNext moves a later copy to right after the current entry', 0, 'playNext', 3, [1, 3, 2]],
    ['playNext of an earlier copy moves it after the current entry', 1, 'playNext', 1, [2, 1, 3]],
    ['addToQueue of a track queued later does nothing', 0, 'addToQueue', 3, [1, 2, 3]],
    ['addToQueue of a track queued only earlier appends a copy', 1, 'addToQueue', 1, [1, 2, 3, 1]],
  ] as const)('%s', async (_n, start, op, id, expected) => {
    const { p } = setup();
    await p.playFrom(list[start], list);
    await p[op](list[id - 1]);
    expect(ids(get(p.queue))).toEqual(expected);
    expect(get(p.queue)[p.queueIndex()].id).toBe(list[start].id);
  });

  it.each(['playNext', 'addToQueue'] as const)('%s on an empty queue starts the track with shuffle off', async (op) => {
    const { p } = setup();
    p.shuffleOn.set(true);
    await p[op](list[0]);
    expect(get(p.nowPlaying)?.id).toBe(1);
    expect(get(p.shuffleOn)).toBe(false);
  });
});

describe('shuffle', () => {
  it('turning it on keeps the current track once, at the front, and preloads on the next turn', async () => {
    const { p, audio } = setup();
    await p.playFrom(list[1], [list[0], list[1], list[2], list[1]]);
    audio.log.length = 0;
    p.toggleShuffle();
    expect(get(p.queue)[0].id).toBe(2);
    expect(ids(get(p.queue)).filter((i) => i === 2)).toHaveLength(1);
    expect(p.queueIndex()).toBe(0);
    expect(audio.log).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(audio.log).toEqual([['preload', `s/${get(p.queue)[1].id}`, 180, 0]]);
    p.toggleShuffle();
    expect(get(p.shuffleOn)).toBe(false);
    expect(get(p.queue)[0].id).toBe(2);
  });

  it('with nothing current it reorders and starts nothing', () => {
    const { p, audio } = setup();
    p.queue.set(list);
    p.toggleShuffle();
    expect(get(p.queue)).toHaveLength(3);
    expect(get(p.nowPlaying)).toBeNull();
    expect(audio.log.filter((l) => l[0] === 'load')).toEqual([]);
  });
});

describe('ends and hand-overs', () => {
  it('a natural end sends complete, no skip, and starts the next entry', async () => {
    const { p, audio } = setup();
    await p.playFrom(list[0], list);
    audio.log.length = 0;
    audio.currentTime = 180;
    audio.emit('ended');
    await flush();
    expect(audio.log).toEqual([['complete', 1, 180], ['load', 's/2', 180, 0], ['play'], ['start', 2, 0], ['preload', 's/3', 180, 0]]);
  });

  it('a gapless hand-over completes with the full duration and starts the next without a load', async () => {
    const { p, audio } = setup();
    await p.playFrom(list[0], list);
    audio.log.length = 0;
    audio.currentTime = 2;
    audio.emit('gaplessadvance');
    expect(audio.log).toEqual([['complete', 1, 180], ['start', 2, 0], ['preload', 's/3', 180, 0]]);
    expect(get(p.nowPlaying)?.id).toBe(2);
    expect(get(p.positionSec)).toBe(0);
  });

  it('repeat-one after a gapless hand-over replays the track now playing at its own gain, with no start', async () => {
    const loud = [track(1, { loudness_lufs: -6 }), track(2, { loudness_lufs: -8, duration_sec: 200 })];
    const { p, audio } = setup();
    await p.playFrom(loud[0], loud);
    audio.emit('gaplessadvance');
    p.toggleRepeatOne();
    audio.log.length = 0;
    audio.currentTime = 200;
    audio.emit('ended');
    await flush();
    expect(audio.log).toEqual([['complete', 2, 200], ['load', 's/2', 200, -6], ['play']]);
    expect(get(p.nowPlaying)?.id).toBe(2);
  });

  it('repeat-one in browser mode rewinds the element', async () => {
    const { p, audio } = setup({ desktop: false });
    await p.playFrom(list[0], list);
    p.toggleRepeatOne();
    audio.log.length = 0;
    audio.currentTime = 100;
    audio.emit('ended');
    await flush();
    expect(audio.currentTime).toBe(0);
    expect(audio.log).toEqual([['complete', 1, 100], ['play']]);
  });

  it('a queue edit after the preload still makes the entry after the current one current', async () => {
    const { p, audio } = setup();
    await p.playFrom(list[0], list);
    await p.playNext(track(7));
    audio.emit('gaplessadvance');
    expect(get(p.nowPlaying)?.id).toBe(7);
  });
});

describe('listen counting', () => {
  it('counts at exactly 30 s, once per start, and again after a repeat', async () => {
    const { p, audio, recentIds } = setup();
    recentIds.set([5, 2, 9]);
    await p.playFrom(list[1], list);
    for (const [t, counted] of [[29.9, false], [30, true]] as const) {
      audio.currentTime = t;
      audio.emit('timeupdate');
      expect(get(p.listenedIds).has(2)).toBe(counted);
    }
    expect(get(recentIds)).toEqual([2, 5, 9]);
    p.listenedIds.set(new Set());
    audio.currentTime = 2;
    await p.previous(); // goes to the previous entry: a new start
    await p.next();
    audio.currentTime = 31;
    audio.emit('timeupdate');
    expect(get(p.listenedIds).has(2)).toBe(true);
  });

  it('restarting the same track through previous does not count it again', async () => {
    const { p, audio, recentIds } = setup();
    await p.playFrom(list[0], list);
    audio.currentTime = 40;
    audio.emit('timeupdate');
    recentIds.set([]);
    await p.previous();
    audio.currentTime = 35;
    audio.emit('timeupdate');
    expect(get(recentIds)).toEqual([]);
  });

  it('recent ids stay unique and at most 30', async () => {
    const { p, audio, recentIds } = setup();
    recentIds.set(Array.from({ length: 30 }, (_, i) => 100 + i));
    await p.playFrom(track(115), [track(115)]);
    audio.currentTime = 30;
    audio.emit('timeupdate');
    const r = get(recentIds);
    expect(r).toHaveLength(30);
    expect(r[0]).toBe(115);
    expect(new Set(r).size).toBe(30);
  });
});

describe('ratings', () => {
  it('setTrackState reaches the library, the queue, the current track and the overrides', async () => {
    const { p, tracks } = setup();
    tracks.set(list);
    await p.playFrom(list[0], [list[0], list[1], list[0]]);
    p.setTrackState(1, 'favorited');
    expect(get(tracks)[0].state).toBe('favorited');
    expect(get(p.queue).filter((t) => t.id === 1).every((t) => t.state === 'favorited')).toBe(true);
    expect(get(p.nowPlaying)?.state).toBe('favorited');
    expect(p.liveState(list[0], get(p.trackStateOverride))).toBe('favorited');
  });

  it('a failed rateTrack reloads the library and says so', async () => {
    const { p, refreshLibrary } = setup({ rate: async () => Promise.reject(new Error('500')) });
    expect(await p.rateTrack(1, 'favorited')).toBe(false);
    expect(refreshLibrary).toHaveBeenCalledOnce();
    expect(await setup().p.rateTrack(1, 'favorited')).toBe(true);
  });

  it.each([
    ['neutral', 'favorited', 'favorited', 1],
    ['favorited', 'favorited', 'neutral', 1],
    ['neutral', 'disliked', 'disliked', 2],
    ['disliked', 'disliked', 'neutral', 1],
  ] as const)('rateCurrent from %s with %s gives %s (now playing %i)', async (from, pressed, result, playingAfter) => {
    const sent: unknown[] = [];
    const { p } = setup({ rate: async (...args: unknown[]) => void sent.push(args) });
    const q = [track(1, { state: from }), track(2)];
    await p.playFrom(q[0], q);
    await p.rateCurrent(pressed);
    expect(sent).toEqual([[1, result]]);
    expect(p.liveState(q[0], get(p.trackStateOverride))).toBe(result);
    expect(get(p.nowPlaying)?.id).toBe(playingAfter);
  });
});

describe('media session in browser mode', () => {
  it('sets the metadata with the artwork and routes the actions to the player', async () => {
    vi.stubGlobal('MediaMetadata', class {
      constructor(init: object) {
        Object.assign(this, init);
      }
    });
    const handlers = new Map<string, (d: { seekTime?: number }) => void>();
    const session = { metadata: null as unknown, setActionHandler: (n: string, h: (d: { seekTime?: number }) => void) => handlers.set(n, h) };
    const audio = new FakeAudio(false);
    const p = createPlayback(playbackDeps(audio, { artUrl: async (id) => `art/${id}`, mediaSession: session as unknown as MediaSession }));
    await p.playFrom(track(1, { album: null }), list);
    await flush();
    expect(session.metadata).toEqual({ title: 'Song 1', artist: 'Artist', album: '', artwork: [{ src: 'art/1', sizes: '512x512', type: 'image/jpeg' }] });
    handlers.get('nexttrack')!({});
    await flush();
    expect(get(p.nowPlaying)?.id).toBe(2);
    handlers.get('seekto')!({ seekTime: 12 });
    expect(audio.currentTime).toBe(12);
    vi.unstubAllGlobals();
  });
});

describe('sleep timer and volume', () => {
  it('pauses when the timer fires and clears the end', () => {
    const { p, audio } = setup();
    p.cycleSleepTimer();
    expect(get(p.sleepUntil)).toBe(T0 + 15 * 60_000);
    vi.advanceTimersByTime(15 * 60_000);
    expect(get(p.sleepUntil)).toBeNull();
    expect(audio.log).toEqual([['pause']]);
  });

  it.each([
    [{ 'nuvex.volume': '0.5' }, 0.5],
    [{}, 1],
    [{ 'nuvex.volume': 'loud' }, 1],
  ])('stored %o starts the engine at %f', (stored, v) => {
    const audio = new FakeAudio(true);
    const kv = memoryStorage(stored);
    createPlayback(playbackDeps(audio, { storage: kv }));
    expect(audio.log).toEqual([['volume', v]]);
    expect(kv.getItem('nuvex.volume')).toBe(String(v));
  });
});

describe('queue rows act on their position', () => {
  // Queue 1, 2, 1, 3 with the first entry current: the two copies of track 1 are different rows.
  it.each([
    ['remove the later copy of the current track', (p: any) => p.removeQueuedAt(2), [1, 2, 3], 0, 1],
    ['remove the current entry: nothing', (p: any) => p.removeQueuedAt(0), [1, 2, 1, 3], 0, 1],
    ['remove past the end: nothing', (p: any) => p.removeQueuedAt(9), [1, 2, 1, 3], 0, 1],
    ['play the later copy of the current track', (p: any) => p.jumpToQueuedAt(2), [1, 2, 1, 3], 2, 1],
    ['play the last row', (p: any) => p.jumpToQueuedAt(3), [1, 2, 1, 3], 3, 3],
  ] as const)('%s', async (_n, act, queue, index, playing) => {
    const { p } = setup();
    const list = [track(1), track(2), track(1), track(3)];
    await p.playFrom(list[0], list);
    await act(p);
    expect(get(p.queue).map((t) => t.id)).toEqual(queue);
    expect(p.queueIndex()).toBe(index);
    expect(get(p.nowPlaying)?.id).toBe(playing);
  });

  it('removing an earlier row keeps the same entry current', async () => {
    const { p } = setup();
    const list = [track(1), track(2), track(3)];
    await p.playFrom(list[2], list);
    p.removeQueuedAt(0);
    expect(p.queueIndex()).toBe(1);
    expect(get(p.queue)[p.queueIndex()].id).toBe(3);
  });
});
