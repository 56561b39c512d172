import type { Track } from './library';

/** What the browser's media controls can ask of the player. */
export interface MediaActions {
  play(): void;
  pause(): void;
  next(): void;
  previous(): void;
  seek(seconds: number): void;
}

/**
 * Shows a track in the browser's media session (title, artist, album, artwork) and routes the
 * session's buttons to the player. Returns a no-op without a session or artwork source.
 */
export function mediaSessionFor(session: MediaSession | undefined, artUrl: ((id: number) => Promise<string>) | undefined, actions: MediaActions): (track: Track) => void {
  if (!session || !artUrl) return () => {};
  return (track) => {
    artUrl(track.id).then(
      (src) => {
        try {
          session.metadata = new MediaMetadata({
            title: track.title,
            artist: track.artist,
            album: track.album ?? '',
            artwork: [{ src, sizes: '512x512', type: 'image/jpeg' }],
          });
          session.setActionHandler('play', actions.play);
          session.setActionHandler('pause', actions.pause);
          session.setActionHandler('nexttrack', actions.next);
          session.setActionHandler('previoustrack', actions.previous);
          session.setActionHandler('seekto', (d) => {
            if (typeof d.seekTime === 'number') actions.seek(d.seekTime);
          });
        } catch {
          // a media session that refuses an action is no reason to stop playback
        }
      },
      () => {},
    );
  };
}
