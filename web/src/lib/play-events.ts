import { writable, type Writable } from 'svelte/store';
import type { Track } from './library';

export interface PlayEvent {
  track_id: number;
  event_type: 'start' | 'skip' | 'complete';
  played_sec: number;
  track_duration: number;
  context_type: 'desktop';
  played_at: string;
  client_event_id: string;
}

export const LISTEN_COUNT_SEC = 30;
const RECENT_LIMIT = 30;

/** A random version 4 UUID; getRandomValues also works on plain-http pages, where randomUUID is missing. */
export function uuidV4(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export interface PlayReportDeps {
  sendPlayEvent(event: PlayEvent): void;
  recentIds: Writable<number[]>;
  now: () => number;
  uuid: () => string;
  /** Seconds played of the current track, for a skip or an end. */
  elapsed(): number;
}

/** The play events sent to the server and the listens counted on the page, for one play at a time. */
export function createPlayReports(deps: PlayReportDeps) {
  const { now } = deps;
  const listenedIds = writable<Set<number>>(new Set());
  let startedAt = 0;
  let counted = false;

  function send(track: Track, type: PlayEvent['event_type'], playedSec: number, at: number): void {
    deps.sendPlayEvent({
      track_id: track.id,
      event_type: type,
      played_sec: playedSec,
      track_duration: track.duration_sec,
      context_type: 'desktop',
      played_at: new Date(at).toISOString(),
      client_event_id: deps.uuid(),
    });
  }

  return {
    listenedIds,
    /** A play begins (or a track repeats): it may count as a listen again. Returns its start time. */
    begin(): number {
      counted = false;
      return (startedAt = now());
    },
    start: (track: Track, at = now()) => send(track, 'start', 0, at),
    /** A skip or an end of the play begun last; dated at its start. */
    finish: (track: Track, type: 'skip' | 'complete', playedSec = deps.elapsed()) => send(track, type, playedSec, startedAt || now()),
    /** The position moved: the first time a play reaches the listen mark it counts as heard. */
    heard(positionSec: number, current: () => Track | null): void {
      if (counted || positionSec < LISTEN_COUNT_SEC) return;
      counted = true;
      const track = current();
      if (track) {
        listenedIds.update((s) => new Set(s).add(track.id));
        deps.recentIds.update((ids) => [track.id, ...ids.filter((i) => i !== track.id)].slice(0, RECENT_LIMIT));
      }
    },
  };
}
