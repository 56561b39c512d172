import { get, writable } from 'svelte/store';
import type { Track } from './library';

export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** The list shuffled, with `first` (when given) taken out of it and put at the front. */
export function shuffledAfter(first: Track | null, list: readonly Track[], random?: () => number): Track[] {
  const rest = shuffled(
    list.filter((t) => !first || t.id !== first.id),
    random,
  );
  return first ? [first, ...rest] : rest;
}

function indexOfId(list: Track[], id: number, from = 0): number {
  for (let i = from; i < list.length; i++) if (list[i].id === id) return i;
  return -1;
}

/**
 * The play queue and which of its entries is current. A track may be queued more than once, so
 * the current entry is a position, not an id. Edits only change the list; starting what they
 * select is the player's part.
 */
export function createQueue(random: () => number) {
  const queue = writable<Track[]>([]);
  const shuffleOn = writable(false);
  const repeatOne = writable(false);
  let index = 0;

  /** Makes the entry at this position current and returns it; nothing when there is none. */
  function select(i: number): Track | undefined {
    const q = get(queue);
    if (!(i >= 0 && i < q.length)) return undefined;
    index = i;
    return q[i];
  }

  /** Drops the entry at this position unless it is the current one; says whether it went. */
  function removeAt(i: number): boolean {
    const q = get(queue);
    if (!(i >= 0 && i < q.length) || i === index) return false;
    if (i < index) index -= 1;
    queue.set(q.filter((_, n) => n !== i));
    return true;
  }

  return {
    queue,
    shuffleOn,
    repeatOne,
    index: () => index,
    setIndex: (i: number) => void (index = i),
    indexOf: (id: number) => indexOfId(get(queue), id),
    select,
    removeAt,

    /** A new queue whose current entry is the first copy of `current` (the first entry when absent). */
    replace(list: Track[], current: Track): void {
      queue.set(list);
      index = Math.max(0, indexOfId(list, current.id));
    },

    /** A new queue of the whole list, shuffled or in order; returns its first entry. */
    replaceAll(list: Track[], shuffle: boolean): Track | undefined {
      if (list.length === 0) return undefined;
      const order = shuffle ? shuffled(list, random) : list;
      shuffleOn.set(shuffle);
      queue.set(order);
      index = 0;
      return order[0];
    },

    /** Puts the track right after the current entry, moving a copy queued elsewhere. */
    insertNext(track: Track): void {
      let q = get(queue);
      const i = q.findIndex((t, n) => t.id === track.id && n !== index);
      if (i >= 0) {
        if (i < index) index -= 1;
        q = q.filter((_, n) => n !== i);
      }
      const at = Math.min(index + 1, q.length);
      queue.set([...q.slice(0, at), track, ...q.slice(at)]);
    },

    /** Appends the track unless it is already queued after the current entry; says whether it did. */
    append(track: Track): boolean {
      const q = get(queue);
      if (indexOfId(q, track.id, index + 1) >= 0) return false;
      queue.set([...q, track]);
      return true;
    },

    /** Moves the current entry by one, wrapping at either end; nothing when the queue is empty. */
    step(by: 1 | -1): Track | undefined {
      const q = get(queue);
      return q.length === 0 ? undefined : select((index + by + q.length) % q.length);
    },

    /** The entry the engine should have ready next; none for a single entry or while repeating one. */
    upcoming(): Track | undefined {
      const q = get(queue);
      return q.length < 2 || get(repeatOne) ? undefined : q[(index + 1) % q.length];
    },

    /** Turning shuffle on reorders the rest and keeps `current` once, at the front. */
    toggleShuffle(current: Track | null): void {
      const turningOn = !get(shuffleOn);
      const q = get(queue);
      if (turningOn && q.length > 0) {
        queue.set(shuffledAfter(current, q, random));
        index = 0;
      }
      shuffleOn.set(turningOn);
    },

    clear(): void {
      queue.set([]);
      index = 0;
    },
  };
}

export type Queue = ReturnType<typeof createQueue>;
