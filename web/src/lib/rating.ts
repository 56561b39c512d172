import { get } from 'svelte/store';
import type { Playback, RatingState } from './playback';

export type RatingTarget = 'favorited' | 'disliked';

/** A rating button sets its state, or takes it back to neutral when the track already has it. */
export function toggledRating(current: string | undefined, target: RatingTarget): RatingState {
  return current === target ? 'neutral' : target;
}

/** The rating buttons of the player bar and the full-screen player: a dislike also skips at once. */
export function toggleCurrentRating(player: Pick<Playback, 'nowPlaying' | 'trackStateOverride' | 'liveState' | 'rateTrack' | 'next'>, target: RatingTarget): void {
  const cur = get(player.nowPlaying);
  if (!cur) return;
  const state = toggledRating(player.liveState(cur, get(player.trackStateOverride)), target);
  void player.rateTrack(cur.id, state);
  if (state === 'disliked') void player.next();
}
