import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { NativeAudioProxy, type EngineStatus } from './audio';
import { createPlayback } from './playback';
import { FakeAudio, playbackDeps } from '../../test/fake-audio';
import { fakeFetch } from '../../test/fake-fetch';
import { track } from '../../test/fixtures';

// What the bar shows follows the engine: a track that could not be opened is not playing, Play
// opens the same entry again, and signing out leaves nothing to play.

const list = [track(1), track(2), track(3)];
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function player() {
  const audio = new FakeAudio(true);
  const kinds: string[] = [];
  const p = createPlayback(playbackDeps(audio, { sendPlayEvent: (e) => void kinds.push(`${e.event_type} ${e.track_id}`) }));
  audio.log.length = 0;
  return { p, audio, kinds };
}

describe('a track whose download failed', () => {
  it('shows as not playing, and Play opens the same entry again instead of going on', async () => {
    const { p, audio, kinds } = player();
    await p.playFrom(list[1], list);
    audio.emit('play');
    expect(get(p.playing)).toBe(true);
    audio.emit('error');
    expect([get(p.playing), get(p.loadFailed), get(p.nowPlaying)?.id]).toEqual([false, true, 2]);
    audio.log.length = 0;
    kinds.length = 0;
    p.toggle();
    await flush();
    expect(audio.log.slice(0, 2)).toEqual([['load', 's/2', 180, 0], ['play']]);
    expect(get(p.nowPlaying)?.id).toBe(2);
    expect(kinds).toEqual(['start 2']); // a new start, no skip for the track that never played
    expect(get(p.loadFailed)).toBe(false);
  });

  it('is settled by the engine playing it', async () => {
    const { p, audio } = player();
    await p.playFrom(list[0], list);
    audio.emit('error');
    audio.emit('play');
    expect([get(p.playing), get(p.loadFailed)]).toEqual([true, false]);
    audio.paused = false;
    audio.log.length = 0;
    p.toggle();
    expect(audio.log).toEqual([['pause']]);
  });
});

describe('Play with nothing current', () => {
  it('sends nothing, so a track the engine still holds from before does not start', () => {
    const { p, audio } = player();
    p.toggle();
    expect(audio.log).toEqual([]);
  });

  it('still pauses an engine that plays on from before', () => {
    const { p, audio } = player();
    audio.paused = false;
    p.toggle();
    expect(audio.log).toEqual([['pause']]);
  });
});

describe('stop (signing out)', () => {
  it('pauses the engine and leaves no track, queue, position or sleep timer', async () => {
    const { p, audio } = player();
    await p.playFrom(list[0], list);
    audio.emit('play');
    p.positionSec.set(42);
    p.cycleSleepTimer();
    audio.log.length = 0;
    p.stop();
    expect(audio.log).toEqual([['pause']]);
    expect([get(p.nowPlaying), get(p.queue), get(p.playing), get(p.positionSec), get(p.durationSec), get(p.sleepUntil)]).toEqual([
      null, [], false, 0, 0, null,
    ]);
    audio.log.length = 0;
    p.toggle();
    await p.next();
    expect(audio.log).toEqual([]);
  });
});

const base: EngineStatus = { playing: false, position: 0, duration: 0, ended: false, trackGen: 0, loading: false, error: null };

describe('NativeAudioProxy and the engine status', () => {
  function proxy(replies: Partial<EngineStatus>[]) {
    let i = 0;
    const f = fakeFetch((req) => (req.url.endsWith('/player/status') ? { body: { ...base, ...replies[Math.min(i++, replies.length - 1)] } } : { body: {} }));
    const p = new NativeAudioProxy({ base: 'http://127.0.0.1:17600', fetch: f.fetch, poll: false });
    const events: string[] = [];
    for (const name of ['play', 'pause', 'ended', 'error']) p.addEventListener(name, () => events.push(name));
    return { p, events };
  }

  it.each<[string, Partial<EngineStatus>[], string[]]>([
    // The first poll after a load may be answered from before it: an error there is the old one.
    ['a failed open, seen from the second poll on, raises one error', [{ error: 'download failed' }, { error: 'download failed' }, { error: 'download failed' }], ['error']],
    ['a stale error before the new track plays raises nothing', [{ error: 'download failed' }, { loading: true }, { playing: true }], ['play']],
    ['an engine that still says playing while it opens the next track is not playing', [{ playing: true }, { playing: true, loading: true }, { playing: true }], ['play', 'pause', 'play']],
    ['a cut download ends the track with its error: an end, not a failed open', [{ playing: true }, { ended: true, error: 'download failed' }, { ended: true, error: 'download failed' }], ['play', 'pause', 'ended']],
    ['an error after the track played (a failed seek) is no failed open', [{ playing: true }, { playing: false, error: 'seek: no' }, { error: 'seek: no' }], ['play', 'pause']],
  ])('%s', async (_name, replies, expected) => {
    const { p, events } = proxy(replies);
    p.loadTrack('http://127.0.0.1:17600/stream/1', 180);
    for (let n = 0; n < replies.length; n++) await p.sync();
    expect(events).toEqual(expected);
  });

  it('reads paused while the engine opens a track', async () => {
    const { p } = proxy([{ playing: true, loading: true }]);
    await p.sync();
    expect(p.paused).toBe(true);
  });
});
