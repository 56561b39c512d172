// The page's single instances, wired together once. Components import from here.
import { get, writable } from 'svelte/store';
import { createApiClient, firePost } from './api';
import { createBooks } from './books';
import { createAudio, readDevices } from './audio';
import { createControlBridge } from './bridge';
import { baseFor, isDesktopBase, readMarkers } from './desktop';
import { dispatchServerEvent } from './events';
import { createFrame } from './frame';
import type { Track } from './library';
import { createLibrary } from './library-stores';
import { createNavigation } from './nav';
import { createNotifications } from './notifications';
import { createPlaylistActions } from './playlists';
import { createPlayback } from './playback';
import { createRadio } from './radio';
import { storage } from './storage';

const kv = storage();
export const apiBase = baseFor(readMarkers());
export const desktop = isDesktopBase(apiBase);
export const client = createApiClient({ base: apiBase, storage: kv });
export const { api, artUrl } = client;

export const nav = createNavigation();
export const { view, go, back, canGoBack } = nav;
export const appMenu = writable<{ x: number; y: number } | null>(null);
export const getPrefill = writable<string | null>(null);
// What the track menu, the playlist dialog and the add-to-playlist dialog show; null while closed.
export const trackMenu = writable<{ track: Track; x: number; y: number; playlistId?: number } | null>(null);
export const playlistManage = writable<{ id: number; name: string } | null>(null);
export const playlistPick = writable<Track | null>(null);

export const library = createLibrary(client);
export const audio = createAudio(apiBase);
export const player = createPlayback({
  audio,
  storage: kv,
  tracks: library.tracks,
  recentIds: library.recentIds,
  streamUrl: client.streamUrl,
  sendPlayEvent: (e) => void client.api.sendPlayEvents([e]).catch(() => {}),
  rate: (id, state) => client.api.rate(id, state),
  refreshLibrary: library.refreshLibrary,
  artUrl: client.artUrl,
  mediaSession: typeof navigator !== 'undefined' ? navigator.mediaSession : undefined,
});

// The frame keeps the notifications fresh; the sidebar shows the badge, their page the items.
export const notes = createNotifications(client.api);
export const { notifications, refreshNotifications } = notes;

export const playlistActions = createPlaylistActions({
  api: client.api,
  refreshLibrary: library.refreshLibrary,
  bumpVersion: () => library.playlistVersion.update((v) => v + 1),
});

export const radio = createRadio({
  api: client.api,
  player,
  tracks: library.tracks,
  refreshLibrary: library.refreshLibrary,
  openPage: () => go({ kind: 'radio' }),
});
player.hooks.reportRadioAdvance = (id) => void radio.reportRadioAdvance(id);
export const books = createBooks({ audio, player, api: client.api, chapterStreamUrl: client.chapterStreamUrl, storage: kv, desktop });

/** Fire-and-forget POST to the loopback server (or the server behind "/api" in a browser). */
export function postLocal(path: string): void {
  firePost(apiBase + path);
}

const bridge = createControlBridge({
  base: apiBase,
  playback: player,
  library,
  storage: kv,
  artUrl: client.artUrl,
  playlistTracks: (id) => client.api.playlistTracks(id),
});

let stopStream: (() => void) | null = null;
export function startEvents(): void {
  stopStream ??= client.openEvents((event) =>
    dispatchServerEvent(event, {
      desktop,
      setTrackState: player.setTrackState,
      refreshLibrary: library.refreshLibrary,
      bumpPlaylistVersion: () => library.playlistVersion.update((v) => v + 1),
      bumpRequestsVersion: () => library.requestsVersion.update((v) => v + 1),
      checkForUpdate: () => postLocal('/app/check-update'),
      refreshRadio: () => void radio.refreshRadio(),
    }),
  );
}
export function stopEvents(): void {
  stopStream?.();
  stopStream = null;
}

export function refreshAll(): void {
  library.refreshLibrary().catch(() => {});
  void library.refreshRecents();
}

export function setAccent(colour: string): void {
  document.documentElement.style.setProperty('--accent', colour);
}

export const frame = createFrame({
  client,
  storage: kv,
  platform: typeof navigator !== 'undefined' ? navigator.platform : '',
  href: location.href,
  replaceAddress: (path) => history.replaceState(null, '', path),
  setAccent,
  onSignedIn: () => {
    refreshAll();
    bridge.start();
    startEvents();
    void radio.restoreRadio();
  },
  stopEvents,
  refreshPeriodic: () => {
    refreshAll();
    void refreshNotifications();
  },
  refreshNotifications: () => void refreshNotifications(),
  go,
  setGetPrefill: (t) => getPrefill.set(t),
  openFullscreenOnFirst: () => {
    const first = get(library.browsable)[0];
    if (first) {
      player.nowPlaying.set(first);
      player.fullscreen.set(true);
    }
  },
});

export const outputDevices = () => readDevices(apiBase);
export function selectDevice(name: string): void {
  firePost(`${apiBase}/player/devices`, { name });
}

/** The engine stops and the media controls clear before the page goes back to the sign-in screen. */
export async function signOut(): Promise<void> {
  player.stop();
  if (desktop) await bridge.postState();
  client.setToken(null);
  location.reload();
}
