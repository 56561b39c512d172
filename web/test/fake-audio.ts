import { writable } from 'svelte/store';
import type { PlaybackDeps } from '../src/lib/playback';
import { memoryStorage } from '../src/lib/storage';
import type { AudioLike } from '../src/lib/audio';

/** An audio object for unit tests that logs every operation in order with the play events. */
export class FakeAudio extends EventTarget implements AudioLike {
  src = '';
  currentTime = 0;
  duration = 0;
  paused = true;
  preload = '';
  playbackRate = 1;
  log: unknown[][] = [];
  private vol = 1;
  loadTrack?: (url: string, duration: number, gainDb?: number) => void;
  preloadNext?: (url: string, duration: number, gainDb?: number) => void;

  constructor(desktop: boolean) {
    super();
    if (desktop) {
      this.loadTrack = (url, duration, gain = 0) => {
        this.log.push(['load', url, duration, gain]);
        this.currentTime = 0;
      };
      this.preloadNext = (url, duration, gain = 0) => void this.log.push(['preload', url, duration, gain]);
    }
  }
  get volume() {
    return this.vol;
  }
  set volume(v: number) {
    this.vol = v;
    this.log.push(['volume', v]);
  }
  play() {
    this.log.push(['play']);
    return Promise.resolve();
  }
  pause() {
    this.log.push(['pause']);
  }
  emit(name: string) {
    this.dispatchEvent(new Event(name));
  }
}

/** Playback dependencies for unit tests: quiet defaults that each test overrides as it needs. */
export function playbackDeps(audio: AudioLike, over: Partial<PlaybackDeps> = {}): PlaybackDeps {
  return {
    audio,
    storage: memoryStorage(),
    tracks: writable([]),
    recentIds: writable([]),
    streamUrl: (id) => `s/${id}`,
    sendPlayEvent: () => {},
    rate: async () => {},
    refreshLibrary: async () => {},
    ...over,
  };
}
