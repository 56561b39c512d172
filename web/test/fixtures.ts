import type { Track } from '../src/lib/library';

/** A small library record with sensible defaults, for unit tests. */
export function track(id: number, fields: Partial<Track> = {}): Track {
  return {
    id,
    title: `Song ${id}`,
    artist: 'Artist',
    album: 'Album',
    album_artist: 'Artist',
    year: 2020,
    disc_no: 1,
    track_no: id,
    duration_sec: 180,
    state: 'neutral',
    origin: null,
    loudness_lufs: null,
    ...fields,
  };
}
