import { afterEach, describe, expect, it, vi } from 'vitest';
import { NativeAudioProxy, SPECTRUM_BINS, createAudio, readDevices, spectrumFrame, type EngineStatus } from './audio';
import { fakeFetch, type Reply, type Sent } from '../../test/fake-fetch';

const idle: EngineStatus = { playing: false, position: 0, duration: 0, ended: false, trackGen: 0 };

function proxy(handler?: (req: Sent) => Reply | Promise<Reply>) {
  const f = fakeFetch(handler);
  const p = new NativeAudioProxy({ base: 'http://127.0.0.1:17600', fetch: f.fetch, poll: false });
  const events: string[] = [];
  for (const name of ['timeupdate', 'durationchange', 'play', 'pause', 'ended', 'gaplessadvance'])
    p.addEventListener(name, () => events.push(name));
  const posts = () => f.sent.filter((r) => r.method === 'POST').map((r) => [r.url.slice(22), r.body]);
  return { p, events, sent: f.sent, posts };
}

/** A status source whose replies the test releases in any order. */
function manualStatus() {
  const pending: ((r: Reply) => void)[] = [];
  const handler = (req: Sent) => (req.url.endsWith('/player/status') ? new Promise<Reply>((ok) => pending.push(ok)) : { body: {} });
  const answer = (i: number, st: Partial<EngineStatus>) => pending[i]({ body: { ...idle, ...st } });
  return { handler, answer };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('NativeAudioProxy edge detection', () => {
  it.each<[string, Partial<EngineStatus>[], string[]]>([
    ['first poll of a running engine after a reload', [{ playing: true, duration: 200, trackGen: 3 }], ['timeupdate', 'durationchange', 'play', 'gaplessadvance']],
    ['idle engine', [{}], ['timeupdate']],
    ['pause edge', [{ playing: true }, { playing: false }], ['timeupdate', 'play', 'timeupdate', 'pause']],
    ['two ends without a poll showing ended false raise one "ended"', [{ ended: true }, { ended: true }], ['timeupdate', 'ended', 'timeupdate']],
    ['a trackGen jump of more than one raises one advance', [{ trackGen: 1 }, { trackGen: 4 }, { trackGen: 4 }], ['timeupdate', 'gaplessadvance', 'timeupdate', 'gaplessadvance', 'timeupdate']],
    ['same duration in a new track raises no durationchange', [{ duration: 180 }, { duration: 180, trackGen: 1 }], ['timeupdate', 'durationchange', 'timeupdate', 'gaplessadvance']],
  ])('%s', async (_name, replies, expected) => {
    let i = 0;
    const { p, events } = proxy((req) => (req.url.endsWith('/player/status') ? { body: { ...idle, ...replies[i++] } } : { body: {} }));
    for (let n = 0; n < replies.length; n++) await p.sync();
    expect(events).toEqual(expected);
  });

  it.each<[string, Reply]>([
    ['unreachable', new TypeError('Failed to fetch')],
    ['unparsable body', { raw: 'nope' }],
  ])('a poll that fails (%s) raises nothing and changes nothing', async (_name, reply) => {
    const { p, events } = proxy(() => reply);
    p.st.position = 12;
    await p.sync();
    expect(events).toEqual([]);
    expect(p.currentTime).toBe(12);
  });

  it('drops a reply older than the last one applied, so an advance fires once', async () => {
    const m = manualStatus();
    const { p, events } = proxy(m.handler);
    const first = p.sync();
    const second = p.sync();
    m.answer(1, { trackGen: 6, playing: true });
    await second;
    m.answer(0, { trackGen: 5, playing: false });
    await first;
    expect(events).toEqual(['timeupdate', 'play', 'gaplessadvance']);
    expect(p.st.trackGen).toBe(6);
  });
});

describe('createAudio', () => {
  it('makes the proxy for the loopback base, a plain element otherwise, both preloading', () => {
    vi.useFakeTimers();
    vi.stubGlobal('Audio', class extends EventTarget {
      preload = '';
    });
    const desktop = createAudio('http://127.0.0.1:17600');
    const browser = createAudio('/api');
    expect(desktop).toBeInstanceOf(NativeAudioProxy);
    expect(browser).not.toBeInstanceOf(NativeAudioProxy);
    expect([desktop.preload, browser.preload]).toEqual(['auto', 'auto']);
    expect(typeof browser.loadTrack).toBe('undefined');
    vi.useRealTimers();
  });
});

describe('NativeAudioProxy requests', () => {
  it('loads, seeks and plays with the documented bodies', async () => {
    const { p, posts } = proxy();
    p.loadTrack('u1', 200, -3);
    p.play();
    p.currentTime = 42;
    expect(p.currentTime).toBe(42);
    p.volume = 0.5;
    p.preloadNext('u2', 100);
    p.pause();
    p.playbackRate = 2;
    p.src = 'u3';
    await flush();
    expect(posts()).toEqual([
      ['/player/load', { url: 'u1', duration: 200, gain_db: -3 }],
      ['/player/cmd', { action: 'play' }],
      ['/player/cmd', { action: 'seek', value: 42 }],
      ['/player/cmd', { action: 'volume', value: 0.5 }],
      ['/player/preload', { url: 'u2', duration: 100, gain_db: 0 }],
      ['/player/cmd', { action: 'pause' }],
      ['/player/load', { url: 'u3', duration: 0 }],
    ]);
  });

  it.each([
    ['ended with a URL reloads it without gain', 'u1', true, ['/player/load', { url: 'u1', duration: 0 }]],
    ['ended without a URL sends play', '', true, ['/player/cmd', { action: 'play' }]],
    ['not ended sends play', 'u1', false, ['/player/cmd', { action: 'play' }]],
  ] as const)('play(): %s', async (_name, url, ended, expected) => {
    const { p, posts } = proxy();
    p.url = url;
    p.st.ended = ended;
    p.play();
    await flush();
    expect(posts()).toEqual([expected]);
  });

  it('play() right after a load sends play, and the next poll replaces the local patch', async () => {
    const { p, posts } = proxy((req) => (req.url.endsWith('/status') ? { body: { ...idle, position: 7, ended: true } } : { body: {} }));
    p.st.ended = true;
    p.url = 'old';
    p.loadTrack('new', 10);
    p.play();
    await flush();
    expect(posts().slice(-1)).toEqual([['/player/cmd', { action: 'play' }]]);
    await p.sync();
    expect(p.currentTime).toBe(7);
  });

  it('re-sends the volume once the engine first answers', async () => {
    const { p, posts } = proxy((req) => (req.url.endsWith('/status') ? { body: idle } : new TypeError('refused')));
    p.volume = 0.5;
    await p.sync();
    await p.sync();
    await flush();
    expect(posts().filter(([path]) => path === '/player/cmd')).toEqual([
      ['/player/cmd', { action: 'volume', value: 0.5 }],
      ['/player/cmd', { action: 'volume', value: 0.5 }],
    ]);
  });

  it('follows the preloaded URL through a gapless advance', async () => {
    const { p } = proxy((req) => (req.url.endsWith('/status') ? { body: { ...idle, trackGen: 1 } } : { body: {} }));
    p.loadTrack('a', 10);
    p.preloadNext('b', 10);
    await p.sync();
    expect(p.src).toBe('b');
  });
});

afterEach(() => vi.unstubAllGlobals());

describe('devices and spectrum', () => {
  it('browser mode reads 24 bands from a 64-bin analyser once the audio context can be made', async () => {
    expect(await spectrumFrame('/api', {} as never)).toEqual([]); // no audio context here
    const connects: string[] = [];
    class FakeContext {
      destination = 'out';
      createMediaElementSource() {
        return { connect: () => connects.push('source→analyser') };
      }
      createAnalyser() {
        return {
          fftSize: 0,
          connect: (to: string) => connects.push(`analyser→${to}`),
          getByteFrequencyData: (buf: Uint8Array) => buf.forEach((_, i) => (buf[i] = i * 4)),
        };
      }
    }
    vi.stubGlobal('AudioContext', FakeContext);
    const bands = await spectrumFrame('/api', {} as never);
    expect(bands).toHaveLength(24);
    expect(bands.map((v) => Math.round(v * 255))).toEqual(SPECTRUM_BINS.map((bin) => bin * 4));
    expect(connects).toEqual(['source→analyser', 'analyser→out']);
  });

  it.each<[Reply, object]>([
    [{ body: { devices: ['Alpha', 'Beta'], current: 'Beta' } }, { devices: ['Alpha', 'Beta'], current: 'Beta' }],
    [{ body: {} }, { devices: [], current: '' }],
    [new TypeError('down'), { devices: [], current: '' }],
  ])('devices reply %o', async (reply, expected) => {
    expect(await readDevices('http://127.0.0.1:17600', fakeFetch(() => reply).fetch)).toEqual(expected);
  });

  it('uses the documented bins and yields [] when the route fails', async () => {
    expect(SPECTRUM_BINS).toEqual([1, 1, 1, 1, 2, 2, 2, 3, 4, 5, 6, 7, 8, 10, 12, 15, 18, 21, 25, 31, 37, 44, 53, 63]);
    const failing = fakeFetch(() => ({ status: 500, raw: '' })).fetch;
    expect(await spectrumFrame('http://127.0.0.1:17600', {} as never, failing)).toEqual([]);
  });
});
