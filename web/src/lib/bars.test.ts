import { afterEach, describe, expect, it, vi } from 'vitest';
import { BAR_STEP_MS, barHeights, swingBars } from './bars';

afterEach(() => vi.useRealTimers());

describe('the playing row bars', () => {
  it.each([
    [0, [3, 14, 14]],
    [1, [6.67, 3, 14]],
    [2, [10.33, 6.67, 3]],
    [3, [14, 10.33, 6.67]],
    [4, [14, 14, 10.33]],
    [7, [3, 6.67, 10.33]],
    [8, [3, 3, 6.67]],
    [801, [6.67, 3, 3]],
  ])('at step %i stand at %o px', (step, heights) => {
    barHeights(step).forEach((px, i) => expect(px).toBeCloseTo(heights[i], 2));
  });

  it('step once per period while shown and stop with their row', () => {
    vi.useFakeTimers();
    const bars = [{ style: { backgroundSize: '' } }, { style: { backgroundSize: '' } }, { style: { backgroundSize: '' } }];
    const stop = swingBars({ querySelectorAll: () => bars });
    expect(bars.map((b) => b.style.backgroundSize)).toEqual(['100% 3px', '100% 14px', '100% 14px']);
    vi.advanceTimersByTime(BAR_STEP_MS * 2);
    expect(bars.map((b) => Math.round(parseFloat(b.style.backgroundSize.split(' ')[1])))).toEqual([10, 7, 3]);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});
