// Bounded counter used by the start page; kept free of the UI framework so it is testable alone.
export function nextCount(current: number, step = 1, max = Number.MAX_SAFE_INTEGER): number {
  if (!Number.isFinite(current) || !Number.isFinite(step)) throw new RangeError('count must be finite');
  return Math.min(current + step, max);
}
