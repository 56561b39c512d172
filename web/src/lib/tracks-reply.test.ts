import { describe, expect, it } from 'vitest';
import { createTracksReader, sameBytes } from './tracks-reply';
import { fakeFetch, type Reply } from '../../test/fake-fetch';

describe('sameBytes', () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  // A view into a larger buffer, one byte in.
  const shifted = (s: string) => new Uint8Array(enc(`x${s}`).buffer, 1);
  it.each([
    ['same text', enc('[{"id":1}]'), enc('[{"id":1}]'), true],
    ['last byte differs', enc('[{"id":1}]'), enc('[{"id":2}]'), false],
    ['a byte of the tail differs', enc('abcdefghij'), enc('abcdefghik'), false],
    ['a byte of a word differs', enc('abcdefghij'), enc('abXdefghij'), false],
    ['one is longer', enc('abcd'), enc('abcde'), false],
    ['both empty', enc(''), enc(''), true],
    ['unaligned, same', shifted('abcdefghij'), enc('abcdefghij'), true],
    ['unaligned, differs', shifted('abcdefghij'), enc('abcdefghiX'), false],
  ])('%s', (_, a, b, same) => expect(sameBytes(a, b)).toBe(same));
});

describe('the tracks reader', () => {
  const text = (a: { bytes?: Uint8Array }) => (a.bytes ? new TextDecoder().decode(a.bytes) : null);
  // Each step: what the server replies, the serial the page holds, and the answer expected.
  it.each([
    ['a first reply comes whole', [[{ body: [1] }, 0, { serial: 1, text: '[1]' }]]],
    ['the same reply again comes as its serial', [[{ body: [1] }, 0, { serial: 1, text: '[1]' }], [{ body: [1] }, 1, { serial: 1, text: null }]]],
    ['the same reply to a page holding none comes whole', [[{ body: [1] }, 0, { serial: 1, text: '[1]' }], [{ body: [1] }, 0, { serial: 2, text: '[1]' }]]],
    ['a page holding an older reply gets it whole', [[{ body: [1] }, 0, { serial: 1, text: '[1]' }], [{ body: [2] }, 1, { serial: 2, text: '[2]' }], [{ body: [2] }, 1, { serial: 3, text: '[2]' }]]],
    ['a changed reply comes whole', [[{ body: [1] }, 0, { serial: 1, text: '[1]' }], [{ body: [1, 2] }, 1, { serial: 2, text: '[1,2]' }]]],
    ['a failure is none and keeps the last reply', [[{ body: [1] }, 0, { serial: 1, text: '[1]' }], [{ status: 503 }, 1, null], [{ body: [1] }, 1, { serial: 1, text: null }]]],
    ['a refused connection is none', [[new Error('connection refused'), 0, null]]],
  ] as [string, [Reply, number, object | null][]][])('%s', async (_, steps) => {
    let reply: Reply = { body: [] };
    const f = fakeFetch(() => reply);
    const read = createTracksReader(f.fetch);
    for (const [r, since, expected] of steps) {
      reply = r;
      const a = await read({ url: '/api/library/tracks', auth: 'Bearer t', timeoutMs: 1000, since });
      expect(a && { serial: a.serial, text: text(a) }).toEqual(expected);
    }
    expect(f.sent[0]).toMatchObject({ url: '/api/library/tracks', headers: { Authorization: 'Bearer t' } });
  });
});
