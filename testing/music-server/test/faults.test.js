import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';

describe('fault injection', () => {
  let s;
  before(async () => (s = await startMusicServer()));
  after(() => s.stop());
  beforeEach(() => s.admin.reset());
  const tracks = (options) => s.request('GET', '/library/tracks', options);

  test('an error status for a number of requests, then the real reply again', async () => {
    await s.admin.fault({ path: '/library/tracks', status: 503, body: { error: 'busy' }, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await tracks()).status);
    assert.deepEqual(statuses, [503, 503, 200]);
  });

  test('rules are limited by method, mount and path pattern', async () => {
    await s.admin.fault([
      { path: '/playlists/*', method: 'put', status: 500 },
      { path: '*', mount: 'cloud', status: 502 },
    ]);
    const cases = [
      ['PUT', '/playlists/2/tracks', 'lan', { track_ids: [1] }, 500],
      ['GET', '/playlists/2', 'lan', undefined, 200],
      ['GET', '/playlists', 'lan', undefined, 200],
      ['GET', '/library/tracks', 'cloud', undefined, 502],
      ['GET', '/library/tracks', 'lan', undefined, 200],
    ];
    for (const [method, path, mount, body, status] of cases) {
      assert.equal((await s.request(method, path, { mount, body })).status, status, `${method} ${mount} ${path}`);
    }
  });

  test('a dropped connection gets no reply at all', async () => {
    await s.admin.fault({ path: '/health', action: 'drop', times: 1 });
    await assert.rejects(s.request('GET', '/health', { token: null }), (e) => e.code === 'ECONNRESET' || /socket hang up/.test(e.message));
    assert.equal((await s.request('GET', '/health', { token: null })).status, 200);
  });

  test('a cut body stops after the given bytes, short of its stated length', async () => {
    const whole = (await s.request('GET', `/stream/1?access_token=${s.info.token}`, { token: null })).bytes;
    await s.admin.fault({ path: '/stream/1', action: 'cut', bytes: 5000 });
    const failure = await s.request('GET', `/stream/1?access_token=${s.info.token}`, { token: null }).then(() => null, (e) => e);
    assert.ok(failure, 'the request must fail');
    assert.equal(failure.code, 'ECUT', failure.message);
    assert.equal(Number(failure.res.headers['content-length']), whole.length);
    assert.deepEqual(failure.partial, whole.subarray(0, 5000));
  });

  test('a delayed reply still comes, and not before the delay', async () => {
    await s.admin.fault({ path: '/me/preferences', delayMs: 300 });
    const started = Date.now();
    const reply = await s.request('GET', '/me/preferences');
    assert.ok(Date.now() - started >= 290);
    assert.deepEqual(reply.json(), { preferences: { accent: '#ffb1cf' } });
  });

  test('a hung reply never comes, and the server goes on serving others', async () => {
    await s.admin.fault({ path: '/artwork-key', action: 'hang' });
    const hung = s.request('GET', '/artwork-key').then(() => 'answered', () => 'failed');
    assert.equal((await tracks()).status, 200);
    const outcome = await Promise.race([hung, new Promise((ok) => setTimeout(() => ok('still waiting'), 500))]);
    assert.equal(outcome, 'still waiting');
  });

  test('a slow body arrives whole', async () => {
    const whole = (await s.request('GET', `/stream/3?access_token=${s.info.token}`, { token: null })).bytes;
    await s.admin.fault({ path: '/stream/3', action: 'slow', bytesPerSecond: 400_000 });
    const slow = await s.request('GET', `/stream/3?access_token=${s.info.token}`, { token: null, headers: { range: 'bytes=0-' } });
    assert.equal(slow.status, 206);
    assert.deepEqual(slow.bytes, whole);
  });

  test('bad rules are refused with a reason', async () => {
    const cases = [
      [{ path: '/x', action: 'explode' }, /action must be/],
      [{ path: 'x', status: 500 }, /path must be/],
      [{ path: '/x', status: 99 }, /status must be/],
      [{ path: '/x', status: 500, times: 0 }, /times must be a whole number, 1 or more/],
      [{ path: '/x', action: 'slow', bytesPerSecond: 0 }, /above 0/],
      [{ path: '/x', status: 500, mount: 'moon' }, /mount must be/],
    ];
    for (const [spec, message] of cases) await assert.rejects(s.admin.fault(spec), message);
  });

  test('faults armed on the command line apply from the start', async () => {
    const other = await startMusicServer({ args: ['--fault', '{"path":"/health","status":503}'] });
    try {
      assert.equal((await other.request('GET', '/health', { token: null })).status, 503);
    } finally {
      await other.stop();
    }
  });
});
