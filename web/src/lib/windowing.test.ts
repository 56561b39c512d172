import { describe, expect, it } from 'vitest';
import { columnsFor, windowRange } from './windowing';

describe('windowed rows', () => {
  it.each([
    ['the list below the visible top', -300, 800, 50, 2000, 2, { start: 0, end: 12 }],
    ['at the top', 0, 800, 50, 2000, 2, { start: 0, end: 18 }],
    ['scrolled to row 1,000', 50_000, 800, 50, 2000, 2, { start: 998, end: 1018 }],
    ['at the end', 99_500, 800, 50, 2000, 2, { start: 1988, end: 2000 }],
    ['scrolled past the list', 200_000, 800, 50, 2000, 2, { start: 2000, end: 2000 }],
    ['an empty list', 0, 800, 50, 0, 2, { start: 0, end: 0 }],
    ['a row height not measured yet', 10, 5, 0, 40, 0, { start: 10, end: 15 }],
  ] as const)('%s', (_n, offset, viewport, h, rows, overscan, expected) =>
    expect(windowRange(offset, viewport, h, rows, overscan)).toEqual(expected));

  it.each([
    [1000, 168, 14, 5],
    [168, 168, 14, 1],
    [100, 168, 14, 1],
    [350, 168, 14, 2],
    [0, 168, 14, 1],
  ])('a grid %d px wide with columns of %d px and %d px gaps has %d columns', (w, min, gap, cols) =>
    expect(columnsFor(w, min, gap)).toBe(cols));
});
