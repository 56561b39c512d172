import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { NativeAudioProxy, type EngineStatus } from './audio';
import { createPlayback } from './playback';
import type { PlayEvent } from './play-events';
import { playbackDeps } from '../../test/fake-audio';
import { fakeFetch, type Reply, type Sent } from '../../test/fake-fetch';
import { track } from '../../test/fixtures';

// The proxy and the playback core together, with status replies released in any order.
function rig() {
  const pending: ((r: Reply) => void)[] = [];
  const f = fakeFetch((req: Sent) => (req.url.endsWith('/player/status') ? new Promise<Reply>((ok) => pending.push(ok)) : { body: {} }));
  const audio = new NativeAudioProxy({ base: 'http://127.0.0.1:17600', fetch: f.fetch, poll: false });
  const events: PlayEvent[] = [];
  const p = createPlayback(playbackDeps(audio, { sendPlayEvent: (e) => events.push(e) }));
  const idle: EngineStatus = { playing: true, position: 1, duration: 180, ended: false, trackGen: 0 };
  const answer = (i: number, st: Partial<EngineStatus>) => pending[i]({ body: { ...idle, ...st } });
  const loads = () => f.sent.filter((r) => r.url.endsWith('/player/load')).map((r) => r.body);
  return { p, audio, events, answer, loads };
}

describe('gapless hand-over through the proxy', () => {
  it('a stale poll that lands after the advance neither advances again nor skips an entry', async () => {
    const r = rig();
    const list = [track(1), track(2), track(3)];
    await r.p.playFrom(list[0], list);
    const older = r.audio.sync();
    const newer = r.audio.sync();
    r.answer(1, { trackGen: 1, position: 0.2 });
    await newer;
    r.answer(0, { trackGen: 0, position: 179.9 });
    await older;
    expect(get(r.p.nowPlaying)?.id).toBe(2);
    expect(r.events.map((e) => `${e.event_type} ${e.track_id}`)).toEqual(['start 1', 'complete 1', 'start 2']);
    expect(r.loads()).toHaveLength(1);
  });

  it('repeat-one after the hand-over reloads the track now playing, at its gain', async () => {
    const r = rig();
    const list = [track(1, { loudness_lufs: -10 }), track(2, { loudness_lufs: -6, duration_sec: 200 })];
    await r.p.playFrom(list[0], list);
    const first = r.audio.sync();
    r.answer(0, { trackGen: 1 });
    await first;
    r.p.toggleRepeatOne();
    const end = r.audio.sync();
    r.answer(1, { trackGen: 1, ended: true, playing: false, position: 200 });
    await end;
    await new Promise((ok) => setTimeout(ok, 0));
    expect(r.loads().at(-1)).toEqual({ url: 's/2', duration: 200, gain_db: -8 });
    expect(get(r.p.nowPlaying)?.id).toBe(2);
  });
});
