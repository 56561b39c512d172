import { get, writable, type Writable } from 'svelte/store';
import type { AudioLike } from './audio';
import type { Track } from './library';
import { KEYS, type KeyValue } from './storage';

export type RatingState = 'favorited' | 'disliked' | 'neutral';

export interface PlayEvent {
  track_id: number;
  event_type: 'start' | 'skip' | 'complete';
  played_sec: number;
  track_duration: number;
  context_type: 'desktop';
  played_at: string;
  client_event_id: string;
}

/** What the audiobook player takes over while a book plays; absent until that view exists. */
export interface BookHooks {
  timeupdate(): void;
  pause(): void;
  ended(): void;
  next(): void;
  previous(positionSec: number): void;
  seek(seconds: number): void;
}

export interface PlaybackDeps {
  audio: AudioLike;
  storage: KeyValue;
  tracks: Writable<Track[]>;
  recentIds: Writable<number[]>;
  streamUrl(id: number): string;
  sendPlayEvent(event: PlayEvent): void;
  rate(id: number, state: RatingState): Promise<unknown>;
  refreshLibrary(): Promise<unknown>;
  artUrl?(id: number): Promise<string>;
  mediaSession?: MediaSession;
  now?: () => number;
  random?: () => number;
  uuid?: () => string;
}

export const LISTEN_COUNT_SEC = 30;
export const RESTART_AFTER_SEC = 3;
const RECENT_LIMIT = 30;

export function gainDbFor(track: Pick<Track, 'loudness_lufs'> | null | undefined): number {
  const l = track?.loudness_lufs;
  if (typeof l !== 'number' || !Number.isFinite(l)) return 0;
  return Math.min(6, Math.max(-18, -14 - l));
}

export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** Next sleep-timer end from the minutes left: off → 15 → 30 → 60 → off. */
export function nextSleepEnd(sleepUntil: number | null, now: number): number | null {
  const left = sleepUntil === null ? 0 : (sleepUntil - now) / 60_000;
  if (left <= 0) return now + 15 * 60_000;
  if (left <= 15) return now + 30 * 60_000;
  if (left <= 30) return now + 60 * 60_000;
  return null;
}

/** A random version 4 UUID; getRandomValues also works on plain-http pages, where randomUUID is missing. */
export function uuidV4(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function readVolume(kv: KeyValue): number {
  const stored = kv.getItem(KEYS.volume);
  const v = stored === null ? 1 : Number(stored);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

export function createPlayback(deps: PlaybackDeps) {
  const { audio, storage: kv } = deps;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const uuid = deps.uuid ?? (() => uuidV4());
  const desktop = typeof audio.loadTrack === 'function';

  const nowPlaying = writable<Track | null>(null);
  const queue = writable<Track[]>([]);
  const playing = writable(false);
  const positionSec = writable(0);
  const durationSec = writable(0);
  const shuffleOn = writable(false);
  const repeatOne = writable(false);
  const volume = writable(readVolume(kv));
  const fullscreen = writable(false);
  const listenedIds = writable<Set<number>>(new Set());
  const trackStateOverride = writable<Map<number, string>>(new Map());
  const sleepUntil = writable<number | null>(null);
  const visualizerOn = writable(kv.getItem(KEYS.visualizer) === '1');
  // The current entry could not be opened (its download failed); Play tries it again.
  const loadFailed = writable(false);
  const nowPlayingBook = writable<Record<string, unknown> | null>(null);
  const bookChapterIdx = writable(0);
  const hooks: { book: BookHooks | null; reportRadioAdvance: ((id: number) => void) | null } = { book: null, reportRadioAdvance: null };

  // Module state: the current entry is the pair (nowPlaying, queueIndex).
  let queueIndex = 0;
  let listenCounted = false;
  let trackStartedAt = 0;
  let elementGain = 1;
  let sleepTimer: ReturnType<typeof setTimeout> | null = null;

  const bookActive = () => get(nowPlayingBook) !== null && hooks.book !== null;
  const elapsed = () => {
    const t = audio.currentTime;
    return typeof t === 'number' && Number.isFinite(t) && t > 0 ? t : 0;
  };

  function event(track: Track, type: PlayEvent['event_type'], playedSec: number, at: number): void {
    deps.sendPlayEvent({
      track_id: track.id,
      event_type: type,
      played_sec: playedSec,
      track_duration: track.duration_sec,
      context_type: 'desktop',
      played_at: new Date(at).toISOString(),
      client_event_id: uuid(),
    });
  }

  function reportPlayEvent(type: 'skip' | 'complete'): void {
    const cur = get(nowPlaying);
    if (cur) event(cur, type, elapsed(), trackStartedAt || now());
  }

  const radioAdvance = (id: number) => hooks.reportRadioAdvance?.(id);

  function preloadUpcoming(): void {
    if (!audio.preloadNext || get(repeatOne)) return;
    const q = get(queue);
    if (q.length < 2) return;
    const t = q[(queueIndex + 1) % q.length];
    audio.preloadNext(deps.streamUrl(t.id), t.duration_sec, gainDbFor(t));
  }

  async function beginTrack(track: Track, reportSkip = true): Promise<void> {
    if (reportSkip && get(nowPlaying)) reportPlayEvent('skip');
    nowPlayingBook.set(null);
    try {
      audio.playbackRate = 1;
    } catch {
      // some elements refuse while loading
    }
    nowPlaying.set(track);
    loadFailed.set(false);
    listenCounted = false;
    trackStartedAt = now();
    const url = deps.streamUrl(track.id);
    if (audio.loadTrack) {
      audio.loadTrack(url, track.duration_sec, gainDbFor(track));
    } else {
      elementGain = Math.min(1, Math.pow(10, gainDbFor(track) / 20));
      audio.volume = get(volume) * elementGain;
      audio.src = url;
    }
    positionSec.set(0);
    durationSec.set(track.duration_sec);
    try {
      await audio.play();
    } catch {
      // autoplay refusals and aborted loads are not errors for the queue
    }
    event(track, 'start', 0, now());
    updateMediaSession(track);
    preloadUpcoming();
  }

  function indexOfId(list: Track[], id: number, from = 0): number {
    for (let i = from; i < list.length; i++) if (list[i].id === id) return i;
    return -1;
  }

  function playFrom(track: Track, list: Track[]): Promise<void> {
    queue.set(list);
    queueIndex = Math.max(0, indexOfId(list, track.id));
    return beginTrack(track);
  }

  function playAll(list: Track[], shuffle: boolean): Promise<void> {
    if (list.length === 0) return Promise.resolve();
    const order = shuffle ? shuffled(list, random) : list;
    shuffleOn.set(shuffle);
    return playFrom(order[0], order);
  }

  function jumpToQueued(track: Track): Promise<void> {
    const q = get(queue);
    const i = indexOfId(q, track.id);
    if (i < 0) return Promise.resolve();
    queueIndex = i;
    return beginTrack(q[i]);
  }

  function removeFromQueue(id: number): void {
    const q = get(queue);
    const i = indexOfId(q, id);
    if (i < 0 || i === queueIndex) return;
    if (i < queueIndex) queueIndex -= 1;
    queue.set(q.filter((_, n) => n !== i));
    preloadUpcoming();
  }

  /** Removes the queue entry at this position (not the current one), so that a track queued twice loses the right copy. */
  function removeQueuedAt(index: number): void {
    const q = get(queue);
    if (!(index >= 0 && index < q.length) || index === queueIndex) return;
    if (index < queueIndex) queueIndex -= 1;
    queue.set(q.filter((_, n) => n !== index));
    preloadUpcoming();
  }

  function jumpToQueuedAt(index: number): Promise<void> {
    const q = get(queue);
    if (!(index >= 0 && index < q.length)) return Promise.resolve();
    queueIndex = index;
    return beginTrack(q[index]);
  }

  function playNext(track: Track): Promise<void> {
    let q = get(queue);
    if (q.length === 0) return playAll([track], false);
    const i = q.findIndex((t, n) => t.id === track.id && n !== queueIndex);
    if (i >= 0) {
      if (i < queueIndex) queueIndex -= 1;
      q = q.filter((_, n) => n !== i);
    }
    const at = Math.min(queueIndex + 1, q.length);
    queue.set([...q.slice(0, at), track, ...q.slice(at)]);
    preloadUpcoming();
    return Promise.resolve();
  }

  function addToQueue(track: Track): Promise<void> {
    const q = get(queue);
    if (q.length === 0) return playAll([track], false);
    if (indexOfId(q, track.id, queueIndex + 1) >= 0) return Promise.resolve();
    queue.set([...q, track]);
    preloadUpcoming();
    return Promise.resolve();
  }

  function toggle(): void {
    if (!audio.paused) return audio.pause();
    const cur = get(nowPlaying);
    // With nothing current the engine may still hold a track of an earlier page or user.
    if (!cur && !bookActive()) return;
    if (cur && get(loadFailed) && !bookActive()) {
      void beginTrack(cur, false);
      return;
    }
    void audio.play().catch(() => {});
  }

  /** Signing out: the engine stops and nothing stays current or queued. */
  function stop(): void {
    audio.pause();
    if (sleepTimer) clearTimeout(sleepTimer);
    sleepTimer = null;
    sleepUntil.set(null);
    nowPlayingBook.set(null);
    queue.set([]);
    queueIndex = 0;
    nowPlaying.set(null);
    loadFailed.set(false);
    playing.set(false);
    positionSec.set(0);
    durationSec.set(0);
  }

  function next(reportSkip = true): Promise<void> {
    if (bookActive()) {
      hooks.book!.next();
      return Promise.resolve();
    }
    const q = get(queue);
    if (q.length === 0) return Promise.resolve();
    const cur = get(nowPlaying);
    if (reportSkip && cur) {
      reportPlayEvent('skip');
      radioAdvance(cur.id);
    }
    queueIndex = (queueIndex + 1) % q.length;
    return beginTrack(q[queueIndex], false);
  }

  function previous(): Promise<void> {
    if (bookActive()) {
      hooks.book!.previous(get(positionSec));
      return Promise.resolve();
    }
    if (audio.currentTime > RESTART_AFTER_SEC) {
      audio.currentTime = 0;
      return Promise.resolve();
    }
    const q = get(queue);
    if (q.length === 0) return Promise.resolve();
    queueIndex = (queueIndex - 1 + q.length) % q.length;
    return beginTrack(q[queueIndex]);
  }

  function seek(seconds: number): void {
    if (bookActive()) hooks.book!.seek(seconds);
    else audio.currentTime = seconds;
  }

  function toggleRepeatOne(): void {
    repeatOne.update((v) => !v);
  }

  function toggleShuffle(): void {
    const turningOn = !get(shuffleOn);
    const q = get(queue);
    if (turningOn && q.length > 0) {
      const cur = get(nowPlaying);
      const rest = shuffled(
        q.filter((t) => !cur || t.id !== cur.id),
        random,
      );
      queue.set(cur ? [cur, ...rest] : rest);
      queueIndex = 0;
    }
    shuffleOn.set(turningOn);
    setTimeout(preloadUpcoming, 0);
  }

  function setTrackState(id: number, state: string): void {
    trackStateOverride.update((m) => new Map(m).set(id, state));
    const patch = (t: Track) => (t.id === id ? { ...t, state } : t);
    deps.tracks.update((list) => list.map(patch));
    queue.update((list) => list.map(patch));
    const cur = get(nowPlaying);
    if (cur && cur.id === id) nowPlaying.set({ ...cur, state });
  }

  function liveState(track: Track, overrides: Map<number, string>): string | undefined {
    return overrides.get(track.id) ?? track.state;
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

  async function rateCurrent(state: 'favorited' | 'disliked'): Promise<void> {
    const cur = get(nowPlaying);
    if (!cur) return;
    const liveNow = liveState(cur, get(trackStateOverride));
    const newState: RatingState = liveNow === state ? 'neutral' : state;
    try {
      await deps.rate(cur.id, newState);
    } catch {
      // a failed rating is dropped
    }
    // Every copy takes the new state, so rows and the queue do not keep showing the old one.
    setTrackState(cur.id, newState);
    if (newState === 'disliked') await next();
  }

  function cycleSleepTimer(): void {
    const t = now();
    const end = nextSleepEnd(get(sleepUntil), t);
    if (sleepTimer) clearTimeout(sleepTimer);
    sleepTimer = null;
    sleepUntil.set(end);
    if (end !== null) {
      sleepTimer = setTimeout(() => {
        sleepTimer = null;
        sleepUntil.set(null);
        audio.pause();
      }, end - t);
    }
  }

  function updateMediaSession(track: Track): void {
    const ms = deps.mediaSession;
    if (desktop || !ms || !deps.artUrl) return;
    deps.artUrl(track.id).then(
      (src) => {
        try {
          ms.metadata = new MediaMetadata({
            title: track.title,
            artist: track.artist,
            album: track.album ?? '',
            artwork: [{ src, sizes: '512x512', type: 'image/jpeg' }],
          });
          ms.setActionHandler('play', () => void audio.play().catch(() => {}));
          ms.setActionHandler('pause', () => audio.pause());
          ms.setActionHandler('nexttrack', () => void next());
          ms.setActionHandler('previoustrack', () => void previous());
          ms.setActionHandler('seekto', (d) => {
            if (typeof d.seekTime === 'number') seek(d.seekTime);
          });
        } catch {
          // a media session that refuses an action is no reason to stop playback
        }
      },
      () => {},
    );
  }

  function onTimeUpdate(): void {
    if (bookActive()) return hooks.book!.timeupdate();
    const t = audio.currentTime;
    positionSec.set(t);
    if (!listenCounted && t >= LISTEN_COUNT_SEC) {
      listenCounted = true;
      const cur = get(nowPlaying);
      if (cur) {
        listenedIds.update((s) => new Set(s).add(cur.id));
        deps.recentIds.update((ids) => [cur.id, ...ids.filter((i) => i !== cur.id)].slice(0, RECENT_LIMIT));
      }
    }
  }

  function onDurationChange(): void {
    if (bookActive()) return;
    const d = audio.duration;
    durationSec.set(Number.isFinite(d) && d > 0 ? d : (get(nowPlaying)?.duration_sec ?? 0));
  }

  async function onEnded(): Promise<void> {
    if (bookActive()) return hooks.book!.ended();
    const cur = get(nowPlaying);
    reportPlayEvent('complete');
    if (cur) radioAdvance(cur.id);
    if (get(repeatOne)) {
      if (cur && audio.loadTrack) {
        // Reload the track now playing at its own gain: after a gapless hand-over the engine's
        // last load names the previous track.
        audio.loadTrack(deps.streamUrl(cur.id), cur.duration_sec, gainDbFor(cur));
      } else {
        audio.currentTime = 0;
      }
      await audio.play().catch(() => {});
      trackStartedAt = now();
      listenCounted = false;
      return;
    }
    await next(false);
  }

  function onGaplessAdvance(): void {
    const cur = get(nowPlaying);
    if (cur) {
      radioAdvance(cur.id);
      event(cur, 'complete', cur.duration_sec, trackStartedAt || now());
    }
    const q = get(queue);
    if (q.length === 0) return;
    queueIndex = (queueIndex + 1) % q.length;
    const t = q[queueIndex];
    nowPlaying.set(t);
    listenCounted = false;
    trackStartedAt = now();
    positionSec.set(0);
    durationSec.set(t.duration_sec);
    event(t, 'start', 0, trackStartedAt);
    preloadUpcoming();
  }

  audio.addEventListener('timeupdate', onTimeUpdate);
  audio.addEventListener('durationchange', onDurationChange);
  audio.addEventListener('play', () => {
    loadFailed.set(false);
    playing.set(true);
  });
  audio.addEventListener('error', () => {
    if (bookActive() || !get(nowPlaying)) return;
    loadFailed.set(true);
    playing.set(false);
  });
  audio.addEventListener('pause', () => {
    playing.set(false);
    if (bookActive()) hooks.book!.pause();
  });
  audio.addEventListener('ended', () => void onEnded());
  audio.addEventListener('gaplessadvance', onGaplessAdvance);

  volume.subscribe((v) => {
    try {
      audio.volume = v * Math.min(1, elementGain);
    } catch {
      // an element refuses values outside 0 … 1; the store is clamped by its writers
    }
    kv.setItem(KEYS.volume, String(v));
  });
  visualizerOn.subscribe((on) => kv.setItem(KEYS.visualizer, on ? '1' : '0'));

  return {
    audio,
    hooks,
    nowPlaying,
    queue,
    playing,
    positionSec,
    durationSec,
    shuffleOn,
    repeatOne,
    volume,
    fullscreen,
    listenedIds,
    recentIds: deps.recentIds,
    trackStateOverride,
    sleepUntil,
    visualizerOn,
    nowPlayingBook,
    bookChapterIdx,
    loadFailed,
    queueIndex: () => queueIndex,
    setQueueIndex: (i: number) => void (queueIndex = i),
    playFrom,
    playAll,
    jumpToQueued,
    removeFromQueue,
    removeQueuedAt,
    jumpToQueuedAt,
    playNext,
    addToQueue,
    toggle,
    stop,
    next,
    previous,
    seek,
    toggleRepeatOne,
    toggleShuffle,
    rateCurrent,
    rateTrack,
    setTrackState,
    liveState,
    gainDbFor,
    preloadUpcoming,
    cycleSleepTimer,
    reportPlayEvent,
  };
}

export type Playback = ReturnType<typeof createPlayback>;
