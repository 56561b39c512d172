import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';
import { artworkSignature } from '../lib/artwork-signature.js';

test('the signature is the first 32 hex digits of standard HMAC-SHA256', () => {
  // Known answers: RFC 4231 test case 2, and the widely published "quick brown fox" vector.
  assert.equal(artworkSignature('Jefe', 'what do ya want for nothing?'), '5bdcc146bf60754e6a042426089575c7');
  assert.equal(artworkSignature('key', 'The quick brown fox jumps over the lazy dog'), 'f7bc83f430538424b13298e6aa6fb143');
});

describe('artwork over HTTPS', () => {
  let s;
  let key;
  before(async () => {
    s = await startMusicServer();
    key = (await s.request('GET', '/artwork-key')).json().key;
  });
  after(() => s.stop());
  const art = (path) => s.request('GET', path, { token: null });

  test('the key needs the device token', async () => {
    assert.equal(typeof key, 'string');
    assert.ok(key.length >= 16);
    assert.equal((await s.request('GET', '/artwork-key', { token: 'null' })).status, 401);
  });

  test('a correct signature gives a JPEG without any token, on both mounts', async () => {
    for (const prefix of ['', '/api']) {
      const r = await art(`${prefix}/art/8?s=${artworkSignature(key, 8)}`);
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-type'], 'image/jpeg');
      assert.equal(r.bytes.readUInt16BE(0), 0xffd8);
    }
  });

  test('tracks of one album share a cover; another album has its own', async () => {
    const cover = async (id) => (await art(`/art/${id}?s=${artworkSignature(key, id)}`)).bytes;
    assert.deepEqual(await cover(1), await cover(2));
    assert.notDeepEqual(await cover(1), await cover(6));
  });

  test('wrong signatures are refused', async () => {
    const good = artworkSignature(key, 8);
    const cases = [
      ['another track\'s signature', `/art/8?s=${artworkSignature(key, 9)}`, 403],
      ['upper-case hex', `/art/8?s=${good.toUpperCase()}`, 403],
      ['the full 64 digits', `/art/8?s=${good}${'0'.repeat(32)}`, 403],
      ['cut short', `/art/8?s=${good.slice(0, 31)}`, 403],
      ['no signature', '/art/8', 403],
      ['signed with another key', `/art/8?s=${artworkSignature(`${key}x`, 8)}`, 403],
      ['an unknown track', `/art/999?s=${artworkSignature(key, 999)}`, 404],
      ['not a number', `/art/abc?s=${good}`, 404],
    ];
    for (const [name, path, status] of cases) assert.equal((await art(path)).status, status, name);
  });
});
