import { writable } from 'svelte/store';
import type { AudioLike } from './audio';
import type { Track } from './library';

/** What the audiobook player takes over while a book plays; absent until that view exists. */
export interface BookHooks {
  timeupdate(): void;
  pause(): void;
  ended(): void;
  next(): void;
  previous(positionSec: number): void;
  seek(seconds: number): void;
}

export interface AudioEventDeps {
  /** The book playing now, which takes the events over; null while tracks play. */
  book(): BookHooks | null;
  current(): Track | null;
  /** A track's position moved. */
  timeupdate(positionSec: number): void;
  ended(): void;
  gaplessadvance(): void;
}

/**
 * The audio object's events as stores (playing, position, duration, a failed load) and as calls
 * into the player, or into the book playing.
 */
export function watchAudio(audio: AudioLike, deps: AudioEventDeps) {
  const playing = writable(false);
  const positionSec = writable(0);
  const durationSec = writable(0);
  // The current entry could not be opened (its download failed); Play tries it again.
  const loadFailed = writable(false);

  audio.addEventListener('timeupdate', () => {
    const book = deps.book();
    if (book) return book.timeupdate();
    const t = audio.currentTime;
    positionSec.set(t);
    deps.timeupdate(t);
  });
  audio.addEventListener('durationchange', () => {
    if (deps.book()) return;
    const d = audio.duration;
    durationSec.set(Number.isFinite(d) && d > 0 ? d : (deps.current()?.duration_sec ?? 0));
  });
  audio.addEventListener('play', () => {
    loadFailed.set(false);
    playing.set(true);
  });
  audio.addEventListener('error', () => {
    if (deps.book() || !deps.current()) return;
    loadFailed.set(true);
    playing.set(false);
  });
  audio.addEventListener('pause', () => {
    playing.set(false);
    deps.book()?.pause();
  });
  audio.addEventListener('ended', () => {
    const book = deps.book();
    if (book) book.ended();
    else deps.ended();
  });
  audio.addEventListener('gaplessadvance', deps.gaplessadvance);

  return {
    playing,
    positionSec,
    durationSec,
    loadFailed,
    /** A new track starts at 0 with its listed duration. */
    reset(durationSecNow: number): void {
      positionSec.set(0);
      durationSec.set(durationSecNow);
    },
  };
}
