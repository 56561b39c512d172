import { derived, writable } from 'svelte/store';
import type { ApiClient, Json } from './api';
import { countedRecentIds, groupAlbums, groupArtists, isBrowsable, type Playlist, type Track } from './library';

export interface Discovery {
  picks: { track_id: number; reason?: string; listened?: boolean }[];
}

export function createLibrary(client: Pick<ApiClient, 'api' | 'ensureArtKey'>) {
  const tracks = writable<Track[]>([]);
  const browsable = derived(tracks, (all) => all.filter(isBrowsable));
  const artists = derived(browsable, groupArtists);
  const albums = derived(browsable, groupAlbums);
  const playlists = writable<Playlist[]>([]);
  const discovery = writable<Discovery | null>(null);
  const recentIds = writable<number[]>([]);
  const playlistVersion = writable(0);
  const requestsVersion = writable(0);

  async function refreshLibrary(): Promise<void> {
    await client.ensureArtKey();
    const [t, p, d] = await Promise.all([
      client.api.tracks(),
      client.api.playlists(),
      client.api.discoveryCurrent().catch((): Json => null),
    ]);
    if (!Array.isArray(t) || !Array.isArray(p)) throw new Error('library reply is not a list');
    tracks.set(t);
    playlists.set(p);
    discovery.set(d ?? null);
  }

  async function refreshRecents(): Promise<void> {
    // A failed request keeps the list shown.
    let reply: Json;
    try {
      reply = await client.api.recentPlays();
    } catch {
      return;
    }
    recentIds.set(countedRecentIds(reply));
  }

  return { tracks, browsable, artists, albums, playlists, discovery, recentIds, playlistVersion, requestsVersion, refreshLibrary, refreshRecents };
}

export type Library = ReturnType<typeof createLibrary>;
