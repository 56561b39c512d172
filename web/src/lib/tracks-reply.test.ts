import { describe, expect, it } from 'vitest';
import { createTracksReader, diffRecords, joinParts, parsePart, rebuildRecords, sameBytes, type TracksAnswer } from './tracks-reply';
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

describe('joinParts', () => {
  it.each([
    ['a lone part that is a list', [[1, 2]], [1, 2]],
    ['a lone empty list', [[]], []],
    ['several lists, in order', [[1], [2, 3], [4]], [1, 2, 3, 4]],
    ['a lone part that is not a list', [{ error: 'x' }], null],
    ['a part that did not parse', [[1], undefined, [3]], null],
  ] as [string, unknown[], unknown][])('%s', (_, parts, list) => expect(joinParts(parts)).toEqual(list));
});

describe('the tracks reader', () => {
  const r1 = { id: 1, state: 'neutral' };
  const r2 = { id: 2, state: 'neutral' };
  const r2f = { id: 2, state: 'favorited' };
  // A whole reply is shown as the list its parts make.
  const shown = (a: TracksAnswer, parts: Uint8Array[]) => ({ ...a, kept: a.kept && [...a.kept], ...(parts.length ? { list: joinParts(parts.map(parsePart)) } : {}) });
  // Each step: what the server replies, the serial the page holds, and the answer expected.
  it.each([
    ['a first reply comes whole', [[{ body: [r1] }, 0, { serial: 1, list: [r1] }]]],
    ['the same reply again comes as its serial', [[{ body: [r1] }, 0, { serial: 1, list: [r1] }], [{ body: [r1] }, 1, { serial: 1 }]]],
    ['the same reply to a page holding none comes whole', [[{ body: [r1] }, 0, { serial: 1, list: [r1] }], [{ body: [r1] }, 0, { serial: 2, list: [r1] }]]],
    ['a page holding an older reply gets it whole', [[{ body: [r1] }, 0, { serial: 1, list: [r1] }], [{ body: [r2] }, 1, { serial: 2, base: 1, kept: [-1], records: [r2] }], [{ body: [r2] }, 1, { serial: 3, list: [r2] }]]],
    ['a changed reply comes as what changed', [[{ body: [r1, r2] }, 0, { serial: 1, list: [r1, r2] }], [{ body: [r1, r2f] }, 1, { serial: 2, base: 1, kept: [0, -1], records: [r2f] }]]],
    ['a longer reply with the same start is a changed one', [[{ body: [r1] }, 0, { serial: 1, list: [r1] }], [{ raw: JSON.stringify([r1]) + ' ' }, 1, { serial: 2, base: 1, kept: [0], records: [] }]]],
    ['a failure is none and keeps the last reply', [[{ body: [r1] }, 0, { serial: 1, list: [r1] }], [{ status: 503 }, 1, null], [{ body: [r1] }, 1, { serial: 1 }]]],
    ['a refused connection is none', [[new Error('connection refused'), 0, null]]],
    ['a changed reply that is not a list comes whole', [[{ body: [r1] }, 0, { serial: 1, list: [r1] }], [{ body: { error: 'x' } }, 1, { serial: 2, list: null }], [{ body: [r1] }, 2, { serial: 3, list: [r1] }]]],
  ] as [string, [Reply, number, object | null][]][])('%s', async (_, steps) => {
    let reply: Reply = { body: [] };
    const f = fakeFetch(() => reply);
    const read = createTracksReader(f.fetch);
    for (const [r, since, expected] of steps) {
      reply = r;
      const parts: Uint8Array[] = [];
      const a = await read({ url: '/api/library/tracks', auth: 'Bearer t', timeoutMs: 1000, since }, (p) => parts.push(p));
      expect(a && shown(a, parts)).toEqual(expected);
    }
    expect(f.sent[0]).toMatchObject({ url: '/api/library/tracks', headers: { Authorization: 'Bearer t' } });
  });

  // The reply's bytes in pieces of the given sizes, in turn; the reader's parts as they were sent.
  function inPieces(sizes: number[]) {
    const state = { text: '', sentBeforeEnd: 0 };
    const fetchFn = (async () => {
      const bytes = new TextEncoder().encode(state.text);
      let at = 0;
      let k = 0;
      return new Response(new ReadableStream({ pull: (c) => (at < bytes.length ? c.enqueue(bytes.slice(at, (at += sizes[k++ % sizes.length]))) : c.close()) }));
    }) as unknown as typeof fetch;
    const read = createTracksReader(fetchFn);
    const ask = async (since: number) => {
      const parts: Uint8Array[] = [];
      const a = await read({ url: '/t', auth: '', timeoutMs: 1000, since }, (p) => parts.push(p));
      return { a, parts, list: parts.length ? joinParts(parts.map(parsePart)) : undefined };
    };
    return { state, ask };
  }

  it('cuts a first reply between records as it arrives, letters split between pieces included', async () => {
    const records = [{ id: 1, title: 'Café' }, { id: 2, title: 'Björk' }, { id: 3, title: 'Ōtomo' }, { id: 4, title: 'x' }];
    const { state, ask } = inPieces([21, 13, 9]);
    state.text = JSON.stringify(records);
    const first = await ask(0);
    expect(first.parts.length).toBeGreaterThan(1);
    expect(first.list).toEqual(records);
    expect(await ask(1)).toMatchObject({ a: { serial: 1 }, parts: [] });
    state.text = JSON.stringify([records[0], { id: 2, title: 'Björn' }, records[2], records[3]]);
    const changed = await ask(1);
    expect(changed.parts).toEqual([]);
    expect([changed.a!.serial, [...changed.a!.kept!], changed.a!.records]).toEqual([2, [0, -1, 2, 3], [{ id: 2, title: 'Björn' }]]);
  });

  it('a cut inside a name makes a part that is not a list, so that the page reads the reply whole', async () => {
    // The first piece ends inside the first title, just after a "},{" of its own.
    const { state, ask } = inPieces([22, 100]);
    state.text = JSON.stringify([{ id: 1, title: 'a},{b' }, { id: 2, title: 'c' }]);
    expect(state.text.slice(0, 22)).toBe('[{"id":1,"title":"a},{');
    const { parts, list } = await ask(0);
    expect(parts.length).toBeGreaterThan(1);
    expect(list).toBeNull();
  });
});
