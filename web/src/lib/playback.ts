import { get, writable, type Writable } from 'svelte/store';
import type { AudioLike } from './audio';
import { watchAudio, type BookHooks } from './audio-events';
import type { Track } from './library';
import { mediaSessionFor } from './media-session';
import { createPlayReports, uuidV4, type PlayEvent } from './play-events';
import { createQueue } from './queue';
import { createRatings, type RatingState } from './rating';
import { createSleepTimer } from './sleep-timer';
import { KEYS, type KeyValue } from './storage';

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

export const RESTART_AFTER_SEC = 3;

export function gainDbFor(track: Pick<Track, 'loudness_lufs'> | null | undefined): number {
  const l = track?.loudness_lufs;
  if (typeof l !== 'number' || !Number.isFinite(l)) return 0;
  return Math.min(6, Math.max(-18, -14 - l));
}

function readVolume(kv: KeyValue): number {
  const stored = kv.getItem(KEYS.volume);
  const v = stored === null ? 1 : Number(stored);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

/**
 * The player: what is current, starting and moving between entries, volume, and the book
 * hand-over. The queue, play events, ratings, sleep timer, media session and audio events are
 * modules of their own that this wires together.
 */
export function createPlayback(deps: PlaybackDeps) {
  const { audio, storage: kv } = deps;
  const now = deps.now ?? Date.now;

  const nowPlaying = writable<Track | null>(null);
  const volume = writable(readVolume(kv));
  const fullscreen = writable(false);
  const visualizerOn = writable(kv.getItem(KEYS.visualizer) === '1');
  const nowPlayingBook = writable<Record<string, unknown> | null>(null);
  const bookChapterIdx = writable(0);
  const hooks: { book: BookHooks | null; reportRadioAdvance: ((id: number) => void) | null } = { book: null, reportRadioAdvance: null };
  let elementGain = 1;

  const q = createQueue(deps.random ?? Math.random);
  const { queue } = q;
  const reports = createPlayReports({
    ...deps,
    now,
    uuid: deps.uuid ?? (() => uuidV4()),
    elapsed: () => {
      const t = audio.currentTime;
      return Number.isFinite(t) && t > 0 ? t : 0;
    },
  });
  const sleep = createSleepTimer(now, () => audio.pause());
  const bookActive = () => get(nowPlayingBook) !== null && hooks.book !== null;
  const element = watchAudio(audio, {
    book: () => (bookActive() ? hooks.book : null),
    current: () => get(nowPlaying),
    timeupdate: (t) => reports.heard(t, () => get(nowPlaying)),
    ended: () => void onEnded(),
    gaplessadvance: onGaplessAdvance,
  });
  const { playing, positionSec, durationSec, loadFailed } = element;
  const ratings = createRatings({ ...deps, queue, nowPlaying, next: () => next() });
  const showInMediaSession = mediaSessionFor(typeof audio.loadTrack === 'function' ? undefined : deps.mediaSession, deps.artUrl, {
    play: () => void audio.play().catch(() => {}),
    pause: () => audio.pause(),
    next: () => void next(),
    previous: () => void previous(),
    seek,
  });

  function reportPlayEvent(type: 'skip' | 'complete'): void {
    const cur = get(nowPlaying);
    if (cur) reports.finish(cur, type);
  }

  const radioAdvance = (id: number) => hooks.reportRadioAdvance?.(id);

  function preloadUpcoming(): void {
    const t = audio.preloadNext && q.upcoming();
    if (t) audio.preloadNext!(deps.streamUrl(t.id), t.duration_sec, gainDbFor(t));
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
    reports.begin();
    const url = deps.streamUrl(track.id);
    if (audio.loadTrack) {
      audio.loadTrack(url, track.duration_sec, gainDbFor(track));
    } else {
      elementGain = Math.min(1, Math.pow(10, gainDbFor(track) / 20));
      audio.volume = get(volume) * elementGain;
      audio.src = url;
    }
    element.reset(track.duration_sec);
    try {
      await audio.play();
    } catch {
      // autoplay refusals and aborted loads are not errors for the queue
    }
    reports.start(track);
    showInMediaSession(track);
    preloadUpcoming();
  }

  const begin = (track: Track | undefined) => (track ? beginTrack(track) : Promise.resolve());
  const edited = (changed: boolean) => void (changed && preloadUpcoming());

  function playFrom(track: Track, list: Track[]): Promise<void> {
    q.replace(list, track);
    return beginTrack(track);
  }

  const playAll = (list: Track[], shuffle: boolean) => begin(q.replaceAll(list, shuffle));

  function playNext(track: Track): Promise<void> {
    if (get(queue).length === 0) return playAll([track], false);
    q.insertNext(track);
    preloadUpcoming();
    return Promise.resolve();
  }

  function addToQueue(track: Track): Promise<void> {
    if (get(queue).length === 0) return playAll([track], false);
    edited(q.append(track));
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
    sleep.clear();
    nowPlayingBook.set(null);
    q.clear();
    nowPlaying.set(null);
    loadFailed.set(false);
    playing.set(false);
    element.reset(0);
  }

  function next(reportSkip = true): Promise<void> {
    if (bookActive()) {
      hooks.book!.next();
      return Promise.resolve();
    }
    if (get(queue).length === 0) return Promise.resolve();
    const cur = get(nowPlaying);
    if (reportSkip && cur) {
      reportPlayEvent('skip');
      radioAdvance(cur.id);
    }
    return beginTrack(q.step(1)!, false);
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
    return begin(q.step(-1));
  }

  function seek(seconds: number): void {
    if (bookActive()) hooks.book!.seek(seconds);
    else audio.currentTime = seconds;
  }

  function toggleShuffle(): void {
    q.toggleShuffle(get(nowPlaying));
    setTimeout(preloadUpcoming, 0);
  }

  async function onEnded(): Promise<void> {
    const cur = get(nowPlaying);
    reportPlayEvent('complete');
    if (cur) radioAdvance(cur.id);
    if (get(q.repeatOne)) {
      if (cur && audio.loadTrack) {
        // Reload the track now playing at its own gain: after a gapless hand-over the engine's
        // last load names the previous track.
        audio.loadTrack(deps.streamUrl(cur.id), cur.duration_sec, gainDbFor(cur));
      } else {
        audio.currentTime = 0;
      }
      await audio.play().catch(() => {});
      reports.begin();
      return;
    }
    await next(false);
  }

  function onGaplessAdvance(): void {
    const cur = get(nowPlaying);
    if (cur) {
      radioAdvance(cur.id);
      reports.finish(cur, 'complete', cur.duration_sec);
    }
    const t = q.step(1);
    if (!t) return;
    nowPlaying.set(t);
    const at = reports.begin();
    element.reset(t.duration_sec);
    reports.start(t, at);
    preloadUpcoming();
  }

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
    shuffleOn: q.shuffleOn,
    repeatOne: q.repeatOne,
    volume,
    fullscreen,
    listenedIds: reports.listenedIds,
    recentIds: deps.recentIds,
    ...ratings,
    sleepUntil: sleep.sleepUntil,
    visualizerOn,
    nowPlayingBook,
    bookChapterIdx,
    loadFailed,
    queueIndex: q.index,
    setQueueIndex: q.setIndex,
    playFrom,
    playAll,
    jumpToQueued: (track: Track) => begin(q.select(q.indexOf(track.id))),
    removeFromQueue: (id: number) => edited(q.removeAt(q.indexOf(id))),
    /** Removes the queue entry at this position (not the current one), so that a track queued twice loses the right copy. */
    removeQueuedAt: (index: number) => edited(q.removeAt(index)),
    jumpToQueuedAt: (index: number) => begin(q.select(index)),
    playNext,
    addToQueue,
    toggle,
    stop,
    next,
    previous,
    seek,
    toggleRepeatOne: () => q.repeatOne.update((v) => !v),
    toggleShuffle,
    gainDbFor,
    preloadUpcoming,
    cycleSleepTimer: sleep.cycle,
    reportPlayEvent,
  };
}

export type Playback = ReturnType<typeof createPlayback>;
