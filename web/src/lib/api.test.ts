import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApiClient, seg, withinLimit } from './api';
import { memoryStorage } from './storage';
import { fakeFetch, type Reply, type Sent } from '../../test/fake-fetch';
import { hmacSha256Hex } from './signing';

function client(handler?: (req: Sent) => Reply | Promise<Reply>, token?: string) {
  const kv = memoryStorage(token ? { 'nuvex.token': token } : {});
  const f = fakeFetch(handler);
  return { c: createApiClient({ base: '/api', storage: kv, fetch: f.fetch }), sent: f.sent, kv };
}

afterEach(() => vi.useRealTimers());

describe('apiRequest', () => {
  it('sends the bearer token, and the text "null" without one', async () => {
    for (const [token, header] of [['abc', 'Bearer abc'], [undefined, 'Bearer null']] as const) {
      const { c, sent } = client(undefined, token);
      await c.api.playlists();
      expect(sent[0].headers.Authorization).toBe(header);
      expect(sent[0].headers['Content-Type']).toBeUndefined();
    }
  });

  it('adds the JSON content type only with a body', async () => {
    const { c, sent } = client();
    await c.api.rate(7, 'favorited');
    expect(sent[0]).toMatchObject({ url: '/api/track/7/rate', method: 'POST', body: { state: 'favorited' } });
    expect(sent[0].headers['Content-Type']).toBe('application/json');
  });

  it.each([
    [{ status: 204 }, 'returns nothing', undefined],
    [{ status: 200, body: { a: 1 } }, 'parses JSON', { a: 1 }],
  ] as const)('%o %s', async (reply, _what, expected) => {
    const { c } = client(() => reply);
    expect(await c.apiRequest('/x')).toEqual(expected);
  });

  it.each([
    [{ status: 200, raw: '' }, /JSON|Unexpected/],
    [{ status: 401, raw: '' }, /^401 on \/play-events\/recent\?limit=60$/],
    [{ status: 503, body: {} }, /^503 on \/play-events\/recent\?limit=60$/],
  ] as const)('fails on %o', async (reply, message) => {
    const { c } = client(() => reply);
    await expect(c.api.recentPlays()).rejects.toThrow(message);
  });

  it('gives up on a reply that never comes', async () => {
    const { c } = client(() => new Promise(() => {}));
    const hung = c.apiRequest('/artwork-key', { timeoutMs: 20 });
    await expect(hung).rejects.toThrow();
  });

  it('reads the tracks reply whole on this thread, whatever the page holds, and fails as any request', async () => {
    const { c, sent } = client(() => ({ raw: '[{"id":1,"title":"Café"}]' }), 'abc');
    const a = await c.api.tracksReply(4);
    expect(a).toEqual({ serial: 0, list: [{ id: 1, title: 'Café' }] });
    expect(sent[0]).toMatchObject({ url: '/api/library/tracks', headers: { Authorization: 'Bearer abc' } });
    await expect(client(() => ({ status: 503 })).c.api.tracksReply(0)).rejects.toThrow(/^503 on \/library\/tracks$/);
  });

  it('encodes ids that go into paths', async () => {
    const { c, sent } = client();
    await c.api.unfollow('1/../../playlists/7');
    await c.api.removeFromPlaylist(3, 'a b');
    expect(sent.map((r) => r.url)).toEqual(['/api/follows/1%2F..%2F..%2Fplaylists%2F7', '/api/playlists/3/tracks/a%20b']);
    expect(seg(42)).toBe('42');
  });
});

describe('withinLimit', () => {
  // Polls come every 300 ms: a timer that outlives its exchange piles up, one per poll.
  it.each([
    ['answered', () => Promise.resolve('reply')],
    ['failed', () => Promise.reject(new Error('refused'))],
  ] as const)('leaves no timer once the exchange has %s', async (_how, exchange) => {
    vi.useFakeTimers();
    await withinLimit(15_000, exchange).catch(() => {});
    expect(vi.getTimerCount()).toBe(0);
  });

  it('aborts an exchange that outlasts the limit, and takes no limit for 0', async () => {
    vi.useFakeTimers();
    const seen: (AbortSignal | undefined)[] = [];
    const hung = withinLimit(50, (signal) => {
      seen.push(signal);
      return new Promise((_ok, fail) => signal?.addEventListener('abort', () => fail(signal.reason)));
    });
    const outcome = hung.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(50);
    expect(await outcome).toMatchObject({ name: 'TimeoutError' });
    await withinLimit(0, async (signal) => void seen.push(signal));
    expect(seen[1]).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('token and media URLs', () => {
  it('setToken stores non-empty texts and removes the key otherwise', () => {
    const { c, kv } = client();
    c.setToken('t1');
    expect(kv.getItem('nuvex.token')).toBe('t1');
    for (const v of ['', null, undefined]) {
      c.setToken('x');
      c.setToken(v);
      expect(kv.getItem('nuvex.token')).toBeNull();
    }
  });

  it.each([
    ['a b&c', '/api/stream/5?access_token=a%20b%26c', '/api/books/library/9/chapters/2/stream?access_token=a%20b%26c'],
    [undefined, '/api/stream/5?access_token=', '/api/books/library/9/chapters/2/stream?access_token='],
  ])('token %s', (token, stream, chapter) => {
    const { c } = client(undefined, token);
    expect(c.streamUrl(5)).toBe(stream);
    expect(c.chapterStreamUrl(9, 2)).toBe(chapter);
  });
});

describe('enrolment calls', () => {
  it.each([
    [201, { ok: true, requestId: 4, secret: 's', code: '123456' }],
    [403, { ok: false }],
    [500, { ok: false }],
  ])('request answered %i', async (status, expected) => {
    const { c, sent } = client(() => ({ status, body: { request_id: 4, secret: 's', code: '123456' } }));
    expect(await c.enrollRequest('ann', 'Desktop')).toEqual(expected);
    expect(sent[0]).toMatchObject({ url: '/api/device-requests', body: { username: 'ann', device_name: 'Desktop' } });
    expect(sent[0].headers.Authorization).toBeUndefined();
  });

  it.each([
    [200, { state: 'approved', token: 'tk' }, { state: 'approved', token: 'tk' }],
    [404, { detail: 'gone' }, { state: 'error' }],
  ])('status answered %i', async (status, body, expected) => {
    const { c, sent } = client(() => ({ status, body }));
    expect(await c.enrollStatus(4, 's')).toEqual(expected);
    expect(sent[0]).toMatchObject({ url: '/api/device-requests/4/status', body: { secret: 's' } });
  });

  it('fails outright when the server cannot be reached', async () => {
    const { c } = client(() => new TypeError('Failed to fetch'));
    await expect(c.enrollRequest('ann', 'D')).rejects.toThrow('Failed to fetch');
  });
});

describe('artwork signatures', () => {
  // RFC 4231 test case 2, and a long key that must be hashed first (test case 6).
  const vectors = [
    ['Jefe', 'what do ya want for nothing?', '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'],
    ['', '', 'b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad'],
  ] as const;

  // Signing with no built-in cryptography (null) takes the fallback module.
  const fallbackHmac = (key: string, msg: string) => hmacSha256Hex(key, msg, null);

  it.each(vectors)('both HMAC paths agree with the known vector (key %j)', async (key, msg, hex) => {
    expect(await hmacSha256Hex(key, msg)).toBe(hex);
    expect(await hmacSha256Hex(key, msg, null)).toBe(hex);
  });

  it('long keys are hashed first, the same on both paths', async () => {
    const key = 'k'.repeat(131);
    expect(await hmacSha256Hex(key, '42')).toBe(await fallbackHmac(key, '42'));
  });

  it('signs track 42 with the first 32 hex digits, fetching the key once', async () => {
    const { c, sent } = client((req) => (req.url.endsWith('/artwork-key') ? { body: { key: 'Jefe' } } : { body: {} }));
    const [a, b] = await Promise.all([c.artUrl(42), c.artUrl(42)]);
    expect(a).toBe(`/api/art/42?s=${(await fallbackHmac('Jefe', '42')).slice(0, 32)}`);
    expect(b).toBe(a);
    expect(sent.filter((r) => r.url.endsWith('/artwork-key'))).toHaveLength(1);
  });

  it('asks for the key again after a failure', async () => {
    let calls = 0;
    const { c } = client(() => (++calls === 1 ? { status: 500 } : { body: { key: 'k' } }));
    await expect(c.artUrl(1)).rejects.toThrow('500 on /artwork-key');
    await expect(c.artUrl(1)).resolves.toMatch(/^\/api\/art\/1\?s=[0-9a-f]{32}$/);
  });
});

describe('event stream', () => {
  function streamReply(chunks: string[]): Response {
    const enc = new TextEncoder();
    return new Response(
      new ReadableStream({
        start(ctrl) {
          for (const c of chunks) ctrl.enqueue(enc.encode(c));
          ctrl.close();
        },
      }),
    );
  }

  it('delivers events, reconnects 5 s after the end, and stopping during the wait ends it', async () => {
    vi.useFakeTimers();
    let connects = 0;
    const fetchFn = (async () => {
      connects++;
      return streamReply(['data: {"type":"library"}\n\ndata: {"ty', 'pe":"track","id":3}\n\n']);
    }) as unknown as typeof fetch;
    const c = createApiClient({ base: '', storage: memoryStorage(), fetch: fetchFn });
    const seen: unknown[] = [];
    const stop = c.openEvents((e) => seen.push(e));
    await vi.advanceTimersByTimeAsync(10);
    expect(connects).toBe(1);
    expect(seen).toEqual([{ type: 'library' }, { type: 'track', id: 3 }]);
    await vi.advanceTimersByTimeAsync(4_900);
    expect(connects).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(connects).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(connects).toBe(2);
  });

  it('treats an error status as a failed attempt and retries', async () => {
    vi.useFakeTimers();
    const statuses = [500, 200];
    let connects = 0;
    const fetchFn = (async () => {
      const s = statuses[connects++] ?? 200;
      return s === 200 ? streamReply(['data: {"type":"x"}\n\n']) : new Response('', { status: s });
    }) as unknown as typeof fetch;
    const c = createApiClient({ base: '', storage: memoryStorage(), fetch: fetchFn });
    const seen: unknown[] = [];
    const stop = c.openEvents((e) => seen.push(e));
    await vi.advanceTimersByTimeAsync(5_100);
    expect(seen).toEqual([{ type: 'x' }]);
    stop();
  });
});
