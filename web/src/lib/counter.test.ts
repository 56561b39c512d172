import { describe, expect, it } from 'vitest';
import { nextCount } from './counter';

describe('nextCount', () => {
  it.each([
    [0, 1, 10, 1],
    [9, 1, 10, 10],
    [10, 1, 10, 10],
    [3, 4, 100, 7],
  ])('from %i by %i (max %i) gives %i', (from, step, max, want) => {
    expect(nextCount(from, step, max)).toBe(want);
  });

  it('rejects non-finite input', () => {
    expect(() => nextCount(Number.NaN)).toThrow(RangeError);
    expect(() => nextCount(1, Number.POSITIVE_INFINITY)).toThrow(RangeError);
  });
});
