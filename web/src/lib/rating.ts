import { get, writable, type Writable } from 'svelte/store';
import type { Track } from './library';
import type { Playback } from './playback';

export type RatingState = 'favorited' | 'disliked' | 'neutral';
export type RatingTarget = 'favorited' | 'disliked';

/** A rating button sets its state, or takes it back to neutral when the track already has it. */
export function toggledRating(current: string | undefined, target: RatingTarget): RatingState {
  return current === target ? 'neutral' : target;
}

/** A track's state as the page shows it: a local change wins over the record it came with. */
export function liveState(track: Track, overrides: Map<number, string>): string | undefined {
  return overrides.get(track.id) ?? track.state;
}

export interface RatingDeps {
  tracks: Writable<Track[]>;
  queue: Writable<Track[]>;
  nowPlaying: Writable<Track | null>;
  rate(id: number, state: RatingState): Promise<unknown>;
  refreshLibrary(): Promise<unknown>;
  /** Skips the current track (after a dislike). */
  next(): Promise<void>;
}

/** Ratings: sent to the server, and shown at once on every copy of the track the page holds. */
export function createRatings(deps: RatingDeps) {
  const trackStateOverride = writable<Map<number, string>>(new Map());

  function setTrackState(id: number, state: string): void {
    trackStateOverride.update((m) => new Map(m).set(id, state));
    const patch = (t: Track) => (t.id === id ? { ...t, state } : t);
    deps.tracks.update((list) => list.map(patch));
    deps.queue.update((list) => list.map(patch));
    const cur = get(deps.nowPlaying);
    if (cur && cur.id === id) deps.nowPlaying.set({ ...cur, state });
  }

  /** Resolves to whether the server took the rating. */
  async function rateTrack(id: number, state: RatingState): Promise<boolean> {
    setTrackState(id, state);
    try {
      await deps.rate(id, state);
      return true;
    } catch {
      // the reload undoes the local change
      await deps.refreshLibrary().catch(() => {});
      return false;
    }
  }

  async function rateCurrent(target: RatingTarget): Promise<void> {
    const cur = get(deps.nowPlaying);
    if (!cur) return;
    const state = toggledRating(liveState(cur, get(trackStateOverride)), target);
    try {
      await deps.rate(cur.id, state);
    } catch {
      // a failed rating is dropped
    }
    // Every copy takes the new state, so rows and the queue do not keep showing the old one.
    setTrackState(cur.id, state);
    if (state === 'disliked') await deps.next();
  }

  return { trackStateOverride, setTrackState, liveState, rateTrack, rateCurrent };
}

/** The rating buttons of the player bar and the full-screen player: a dislike also skips at once. */
export function toggleCurrentRating(player: Pick<Playback, 'nowPlaying' | 'trackStateOverride' | 'liveState' | 'rateTrack' | 'next'>, target: RatingTarget): void {
  const cur = get(player.nowPlaying);
  if (!cur) return;
  const state = toggledRating(player.liveState(cur, get(player.trackStateOverride)), target);
  void player.rateTrack(cur.id, state);
  if (state === 'disliked') void player.next();
}
