import { describe, expect, it } from 'vitest';
import { createTracksReader, diffRecords, rebuildRecords, sameBytes, type TracksAnswer } from './tracks-reply';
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

describe('diffRecords', () => {
  const a = { id: 1, title: 'A' };
  const b = { id: 2, title: 'B' };
  const c = { id: 3, title: 'C' };
  // Each case: the last reply, the new one, where each new record stood, and the ones sent.
  it.each([
    ['the same', [a, b], [{ ...a }, { ...b }], [0, 1], []],
    ['one changed', [a, b, c], [a, { ...b, title: 'B2' }, c], [0, -1, 2], [{ ...b, title: 'B2' }]],
    ['one more field', [a], [{ ...a, state: 'favorited' }], [-1], [{ ...a, state: 'favorited' }]],
    ['one inserted, one gone, two swapped', [a, b, c], [c, { id: 9 }, a], [2, -1, 0], [{ id: 9 }]],
    ['a repeated id', [a, a], [a, a], [0, 0], []],
    ['entries that are not records', [a, 5, null], [5, null, a], [1, -1, 0], [null]],
    ['from nothing', [], [a], [-1], [a]],
    ['to nothing', [a], [], [], []],
  ] as [string, unknown[], unknown[], number[], unknown[]][])('%s', (_, prev, next, kept, fresh) => {
    const d = diffRecords(prev, next);
    expect([[...d.kept], d.fresh]).toEqual([kept, fresh]);
    expect(rebuildRecords(prev, d.kept, d.fresh)).toEqual(next);
  });
});

describe('the tracks reader', () => {
  const r1 = { id: 1, state: 'neutral' };
  const r2 = { id: 2, state: 'neutral' };
  const r2f = { id: 2, state: 'favorited' };
  const shown = (a: TracksAnswer) => ({ ...a, kept: a.kept && [...a.kept], text: a.text && JSON.parse(a.text) });
  // Each step: what the server replies, the serial the page holds, and the answer expected.
  it.each([
    ['a first reply comes whole', [[{ body: [r1] }, 0, { serial: 1, text: [r1] }]]],
    ['the same reply again comes as its serial', [[{ body: [r1] }, 0, { serial: 1, text: [r1] }], [{ body: [r1] }, 1, { serial: 1 }]]],
    ['the same reply to a page holding none comes whole', [[{ body: [r1] }, 0, { serial: 1, text: [r1] }], [{ body: [r1] }, 0, { serial: 2, text: [r1] }]]],
    ['a page holding an older reply gets it whole', [[{ body: [r1] }, 0, { serial: 1, text: [r1] }], [{ body: [r2] }, 1, { serial: 2, base: 1, kept: [-1], records: [r2] }], [{ body: [r2] }, 1, { serial: 3, text: [r2] }]]],
    ['a changed reply comes as what changed', [[{ body: [r1, r2] }, 0, { serial: 1, text: [r1, r2] }], [{ body: [r1, r2f] }, 1, { serial: 2, base: 1, kept: [0, -1], records: [r2f] }]]],
    ['a longer reply with the same start is a changed one', [[{ body: [r1] }, 0, { serial: 1, text: [r1] }], [{ raw: JSON.stringify([r1]) + ' ' }, 1, { serial: 2, base: 1, kept: [0], records: [] }]]],
    ['a failure is none and keeps the last reply', [[{ body: [r1] }, 0, { serial: 1, text: [r1] }], [{ status: 503 }, 1, null], [{ body: [r1] }, 1, { serial: 1 }]]],
    ['a refused connection is none', [[new Error('connection refused'), 0, null]]],
    ['a changed reply that is not a list comes whole', [[{ body: [r1] }, 0, { serial: 1, text: [r1] }], [{ body: { error: 'x' } }, 1, { serial: 2, text: { error: 'x' } }], [{ body: [r1] }, 2, { serial: 3, text: [r1] }]]],
  ] as [string, [Reply, number, object | null][]][])('%s', async (_, steps) => {
    let reply: Reply = { body: [] };
    const f = fakeFetch(() => reply);
    const read = createTracksReader(f.fetch);
    for (const [r, since, expected] of steps) {
      reply = r;
      const a = await read({ url: '/api/library/tracks', auth: 'Bearer t', timeoutMs: 1000, since });
      expect(a && shown(a)).toEqual(expected);
    }
    expect(f.sent[0]).toMatchObject({ url: '/api/library/tracks', headers: { Authorization: 'Bearer t' } });
  });

  it('decodes a reply arriving in pieces, a letter split between two, and compares it piece by piece', async () => {
    let text = '';
    // Three bytes at a time: "é" and "ö" (two bytes each) fall across pieces.
    const inPieces = (async () => {
      const bytes = new TextEncoder().encode(text);
      let at = 0;
      return new Response(new ReadableStream({ pull: (c) => (at < bytes.length ? c.enqueue(bytes.slice(at, (at += 3))) : c.close()) }));
    }) as unknown as typeof fetch;
    const read = createTracksReader(inPieces);
    const ask = (since: number) => read({ url: '/t', auth: '', timeoutMs: 1000, since });
    text = JSON.stringify([{ id: 1, title: 'Café' }, { id: 2, title: 'Björk' }]);
    expect(JSON.parse((await ask(0))!.text!)).toEqual([{ id: 1, title: 'Café' }, { id: 2, title: 'Björk' }]);
    expect(await ask(1)).toEqual({ serial: 1 });
    text = JSON.stringify([{ id: 1, title: 'Café' }, { id: 2, title: 'Björn' }]);
    const a = (await ask(1))!;
    expect([a.serial, [...a.kept!], a.records]).toEqual([2, [0, -1], [{ id: 2, title: 'Björn' }]]);
  });
});
