import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';
import { parseRange } from '../lib/ranges.js';

describe('parseRange', () => {
  const cases = [
    ['no header', undefined, 1000, { kind: 'whole' }],
    ['first bytes', 'bytes=0-99', 1000, { kind: 'partial', start: 0, end: 99 }],
    ['open end', 'bytes=900-', 1000, { kind: 'partial', start: 900, end: 999 }],
    ['end past the file is clamped', 'bytes=990-5000', 1000, { kind: 'partial', start: 990, end: 999 }],
    ['suffix', 'bytes=-100', 1000, { kind: 'partial', start: 900, end: 999 }],
    ['suffix longer than the file', 'bytes=-5000', 1000, { kind: 'partial', start: 0, end: 999 }],
    ['last byte', 'bytes=999-999', 1000, { kind: 'partial', start: 999, end: 999 }],
    ['start at the size', 'bytes=1000-', 1000, { kind: 'unsatisfiable' }],
    ['empty suffix', 'bytes=-0', 1000, { kind: 'unsatisfiable' }],
    ['end before start is ignored', 'bytes=50-10', 1000, { kind: 'whole' }],
    ['several ranges are ignored', 'bytes=0-1,5-6', 1000, { kind: 'whole' }],
    ['other units are ignored', 'items=0-1', 1000, { kind: 'whole' }],
    ['no numbers', 'bytes=-', 1000, { kind: 'whole' }],
  ];
  for (const [name, header, size, expected] of cases) {
    test(name, () => assert.deepEqual(parseRange(header, size), expected));
  }
});

describe('streams over HTTPS', () => {
  let s;
  before(async () => (s = await startMusicServer()));
  after(() => s.stop());
  const stream = (path, headers = {}, token) => s.request('GET', `${path}?access_token=${encodeURIComponent(token ?? s.info.token)}`, { headers, token: null });

  test('a whole track: 200, its type, length and accept-ranges', async () => {
    for (const [id, type, magic] of [[1, 'audio/flac', 'fLaC'], [4, 'audio/mpeg', 'ID3']]) {
      const r = await stream(`/stream/${id}`);
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-type'], type);
      assert.equal(r.headers['accept-ranges'], 'bytes');
      assert.equal(Number(r.headers['content-length']), r.bytes.length);
      assert.equal(r.bytes.subarray(0, magic.length).toString('latin1'), magic);
      assert.ok(r.bytes.length > 10_000, 'real audio, not a stub');
    }
  });

  test('ranges are 206 with content-range and put together give the whole file', async () => {
    const whole = (await stream('/stream/2')).bytes;
    const size = whole.length;
    const parts = [];
    for (const [header, start, end] of [['bytes=0-999', 0, 999], [`bytes=1000-${size - 101}`, 1000, size - 101], ['bytes=-100', size - 100, size - 1]]) {
      const r = await stream('/stream/2', { range: header });
      assert.equal(r.status, 206, header);
      assert.equal(r.headers['content-range'], `bytes ${start}-${end}/${size}`);
      assert.equal(Number(r.headers['content-length']), end - start + 1);
      assert.equal(r.headers['accept-ranges'], 'bytes');
      parts.push(r.bytes);
    }
    assert.deepEqual(Buffer.concat(parts), whole);
  });

  test('a range past the end is 416 with the size', async () => {
    const size = (await stream('/stream/3')).bytes.length;
    const r = await stream('/stream/3', { range: `bytes=${size}-` });
    assert.equal(r.status, 416);
    assert.equal(r.headers['content-range'], `bytes */${size}`);
  });

  test('HEAD gives the headers of the range and no body', async () => {
    const r = await s.request('HEAD', `/stream/1?access_token=${s.info.token}`, { headers: { range: 'bytes=10-19' }, token: null });
    assert.equal(r.status, 206);
    assert.equal(r.headers['content-length'], '10');
    assert.equal(r.bytes.length, 0);
  });

  test('the token goes in the query; a bad or missing one is refused', async () => {
    assert.equal((await stream('/stream/1', {}, 'wrong')).status, 401);
    assert.equal((await s.request('GET', '/stream/1', { token: null })).status, 401);
    assert.equal((await stream('/stream/1', {}, '')).status, 401);
    assert.equal((await stream('/stream/999')).status, 404);
    assert.equal((await stream('/api/stream/1')).status, 200, 'the cloud mount streams too');
  });

  test('chapter streams: a single-file book has stream 0 only, a chaptered one a stream per chapter', async () => {
    const cases = [['/books/library/1/chapters/0/stream', 200], ['/books/library/1/chapters/1/stream', 404],
      ['/books/library/2/chapters/0/stream', 200], ['/books/library/2/chapters/1/stream', 200],
      ['/books/library/2/chapters/2/stream', 404], ['/books/library/9/chapters/0/stream', 404]];
    for (const [path, status] of cases) {
      const r = await stream(path, { range: 'bytes=0-3' });
      assert.equal(r.status, status === 200 ? 206 : status, path);
    }
    const book = (await s.request('GET', '/books/library/1')).json();
    assert.ok(book.chapters.some((c) => c.start_sec > 0), 'book 1 is single-file');
    const total = book.chapters.reduce((sum, c) => sum + c.duration_sec, 0);
    assert.ok(total > 11 && total < 13, `chapters add up to the stream (${total} s)`);
  });
});
