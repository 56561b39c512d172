import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createSleepTimer, nextSleepEnd } from './sleep-timer';

describe('sleep timer steps', () => {
  it.each([
    [null, 15],
    [10, 30],
    [15, 30],
    [25, 60],
    [30, 60],
    [45, null],
  ])('with %s minutes left the next end is %s minutes away', (left, minutes) => {
    const now = 1_000_000;
    const end = nextSleepEnd(left === null ? null : now + left * 60_000, now);
    expect(end === null ? null : (end - now) / 60_000).toBe(minutes);
  });
});

describe('sleep timer', () => {
  afterEach(() => vi.useRealTimers());

  it('a new step replaces the running timer, and clearing stops it', () => {
    vi.useFakeTimers();
    const pause = vi.fn();
    const t = createSleepTimer(() => Date.now(), pause);
    const start = Date.now();
    t.cycle();
    t.cycle();
    expect(get(t.sleepUntil)).toBe(start + 30 * 60_000);
    vi.advanceTimersByTime(15 * 60_000);
    expect(pause).not.toHaveBeenCalled();
    vi.advanceTimersByTime(15 * 60_000);
    expect(pause).toHaveBeenCalledOnce();
    expect(get(t.sleepUntil)).toBeNull();
    t.cycle();
    t.clear();
    vi.advanceTimersByTime(60 * 60_000);
    expect(pause).toHaveBeenCalledOnce();
    expect(get(t.sleepUntil)).toBeNull();
  });
});
