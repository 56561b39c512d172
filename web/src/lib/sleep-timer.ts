import { get, writable } from 'svelte/store';

/** Next sleep-timer end from the minutes left: off → 15 → 30 → 60 → off. */
export function nextSleepEnd(sleepUntil: number | null, now: number): number | null {
  const left = sleepUntil === null ? 0 : (sleepUntil - now) / 60_000;
  if (left <= 0) return now + 15 * 60_000;
  if (left <= 15) return now + 30 * 60_000;
  if (left <= 30) return now + 60 * 60_000;
  return null;
}

/** The sleep timer: `sleepUntil` is its end (null while off), and at that end it pauses. */
export function createSleepTimer(now: () => number, pause: () => void) {
  const sleepUntil = writable<number | null>(null);
  let timer: ReturnType<typeof setTimeout> | null = null;

  function set(end: number | null): void {
    if (timer) clearTimeout(timer);
    timer = null;
    sleepUntil.set(end);
  }

  function cycle(): void {
    const t = now();
    const end = nextSleepEnd(get(sleepUntil), t);
    set(end);
    if (end !== null) {
      timer = setTimeout(() => {
        set(null);
        pause();
      }, end - t);
    }
  }

  return { sleepUntil, cycle, clear: () => set(null) };
}
