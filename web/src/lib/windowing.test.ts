import { afterEach, describe, expect, it, vi } from 'vitest';
import { columnsFor, lineTops, linesInView, noteScroll, rowKeys, sectionLines, SETTLE_MS, whenSettled, windowRange } from './windowing';

describe('windowed rows', () => {
  it.each([
    ['the list below the visible top', -300, 800, 50, 2000, 100, { start: 0, end: 12 }],
    ['at the top', 0, 800, 50, 2000, 100, { start: 0, end: 18 }],
    ['scrolled to row 1,000', 50_000, 800, 50, 2000, 100, { start: 998, end: 1019 }],
    ['scrolled by part of a row: as many rows', 50_020, 800, 50, 2000, 100, { start: 998, end: 1019 }],
    ['at the end', 99_500, 800, 50, 2000, 100, { start: 1988, end: 2000 }],
    ['scrolled past the list', 200_000, 800, 50, 2000, 100, { start: 2000, end: 2000 }],
    ['an empty list', 0, 800, 50, 0, 100, { start: 0, end: 0 }],
    ['a row height not measured yet', 10, 5, 0, 40, 0, { start: 10, end: 16 }],
    ['tall card rows take no more than the pixels', 2640, 800, 264, 500, 320, { start: 8, end: 15 }],
    ['nothing visible yet: only the overscan', 0, 0, 50, 2000, 100, { start: 0, end: 2 }],
  ] as const)('%s', (_n, offset, viewport, h, rows, overscan, expected) =>
    expect(windowRange(offset, viewport, h, rows, overscan)).toEqual(expected));

  // Each case: the keys held (row index to key), the new range, and the keys then.
  it.each([
    ['the first rows take the least keys', [], 0, 3, [[0, 0], [1, 1], [2, 2]]],
    ['scrolled by two: the rows coming in take the keys of those gone out', [[0, 0], [1, 1], [2, 2], [3, 3]], 2, 6, [[2, 2], [3, 3], [4, 1], [5, 0]]],
    ['scrolled back', [[2, 2], [3, 3], [4, 1], [5, 0]], 0, 4, [[0, 0], [1, 1], [2, 2], [3, 3]]],
    ['more rows than before: new keys after the held ones', [[5, 0], [6, 2]], 5, 9, [[5, 0], [6, 2], [7, 1], [8, 3]]],
    ['jumped far: every key is given again', [[0, 0], [1, 1]], 500, 503, [[500, 1], [501, 0], [502, 2]]],
    ['an empty range', [[0, 0]], 0, 0, []],
  ] as [string, [number, number][], number, number, [number, number][]][])('row keys: %s', (_n, held, start, end, expected) => {
    const keys = rowKeys(new Map(held), start, end);
    expect([...keys].sort((a, b) => a[0] - b[0])).toEqual(expected);
    expect(new Set(keys.values()).size).toBe(keys.size);
  });

  it.each([
    [1000, 168, 14, 5],
    [168, 168, 14, 1],
    [100, 168, 14, 1],
    [350, 168, 14, 2],
    [0, 168, 14, 1],
  ])('a grid %d px wide with columns of %d px and %d px gaps has %d columns', (w, min, gap, cols) =>
    expect(columnsFor(w, min, gap)).toBe(cols));

  describe('card sections as lines', () => {
    const sections = [
      { name: 'Series A', items: [1, 2, 3, 4, 5] },
      { name: 'Empty', items: [] },
      { name: 'Books', items: [6] },
    ];

    it('puts each heading before its cards, in rows of the column count', () => {
      expect(sectionLines(sections, 2).map((l) => l.head ?? l.cards)).toEqual(['Series A', [1, 2], [3, 4], [5], 'Empty', 'Books', [6]]);
      expect(sectionLines(sections, 0).filter((l) => l.cards).length).toBe(6);
      expect(new Set(sectionLines(sections, 2).map((l) => l.key)).size).toBe(7);
    });

    it('lays headings and card rows at their own heights', () =>
      expect(lineTops(sectionLines(sections, 2), 50, 260)).toEqual([0, 50, 310, 570, 830, 880, 930, 1190]));

    // Tops of: heading, row, row, row, heading, heading, row.
    const tops = [0, 50, 310, 570, 830, 880, 930, 1190];
    it.each([
      ['at the top', 0, 400, 0, { start: 0, end: 3 }],
      ['the second row at the top', 320, 200, 0, { start: 2, end: 3 }],
      ['a line ending at the visible top is left out', 310, 1, 0, { start: 2, end: 3 }],
      ['overscan reaches the neighbours', 320, 200, 100, { start: 1, end: 4 }],
      ['at the end', 1000, 800, 0, { start: 6, end: 7 }],
      ['scrolled past them all', 5000, 800, 0, { start: 7, end: 7 }],
      ['the box below the visible top', -2000, 800, 0, { start: 0, end: 0 }],
    ] as const)('%s', (_n, offset, viewport, overscan, expected) => expect(linesInView(tops, offset, viewport, overscan)).toEqual(expected));

    it('has nothing to show without lines', () => expect(linesInView(lineTops([], 50, 260), 0, 800, 600)).toEqual({ start: 0, end: 0 }));
  });
});

describe('waiting for the scrolling to settle', () => {
  afterEach(() => vi.useRealTimers());

  it('runs at once when nothing scrolls, else once no scroll came for a while, each once', () => {
    vi.useFakeTimers();
    const ran: string[] = [];
    whenSettled(() => ran.push('idle'));
    expect(ran).toEqual(['idle']);
    noteScroll();
    whenSettled(() => ran.push('a'));
    vi.advanceTimersByTime(SETTLE_MS - 1);
    noteScroll();
    whenSettled(() => ran.push('b'));
    vi.advanceTimersByTime(SETTLE_MS - 1);
    expect(ran).toEqual(['idle']);
    vi.advanceTimersByTime(1);
    expect(ran).toEqual(['idle', 'a', 'b']);
    vi.advanceTimersByTime(SETTLE_MS * 2);
    whenSettled(() => ran.push('c'));
    expect(ran).toEqual(['idle', 'a', 'b', 'c']);
  });
});
