import { REQUEST_LIMIT_MS, firePost, withinLimit } from './api';
import { isDesktopBase } from './desktop';

export const POLL_MS = 300;

/** The subset of an audio element that the player uses; the proxy adds loadTrack and preloadNext. */
export interface AudioLike extends EventTarget {
  src: string;
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  volume: number;
  preload: string;
  playbackRate: number;
  play(): Promise<void>;
  pause(): void;
  loadTrack?(url: string, duration: number, gainDb?: number): void;
  preloadNext?(url: string, duration: number, gainDb?: number): void;
}

export interface EngineStatus {
  playing: boolean;
  position: number;
  duration: number;
  ended: boolean;
  trackGen: number;
  [field: string]: unknown;
}

export interface ProxyOptions {
  base: string;
  fetch?: typeof fetch;
  poll?: boolean;
}

/** Plays through the engine behind the loopback server and turns its polled status into element events. */
export class NativeAudioProxy extends EventTarget implements AudioLike {
  preload = '';
  url = '';
  vol = 1;
  st: EngineStatus = { playing: false, position: 0, duration: 0, ended: false, trackGen: 0 };
  wasPlaying = false;
  wasEnded = false;
  lastDur = 0;
  lastGen = 0;
  playbackRate = 1;
  private readonly base: string;
  private readonly fetchFn: () => typeof fetch;
  // Polls overlap when the server is slow; a reply older than the last one applied is dropped
  // so that no edge fires twice.
  private pollSeq = 0;
  private appliedSeq = 0;
  private volumeDelivered = false;
  private preloadedUrl = '';
  // Whether the engine failed the last load: the first poll asked for after the load was sent
  // may still be answered from the state before it, so only later polls count; a poll that shows
  // the track playing settles it.
  private loadPollSeq = 0;
  private loadSettled = true;

  constructor(options: ProxyOptions) {
    super();
    this.base = options.base;
    this.fetchFn = () => options.fetch ?? globalThis.fetch;
    if (options.poll !== false) {
      // The first status at once, not one poll period after the page starts.
      void this.sync();
      setInterval(() => void this.sync(), POLL_MS);
    }
  }

  post(path: string, body: unknown): void {
    firePost(this.base + path, body, this.fetchFn());
  }

  get src(): string {
    return this.url;
  }
  set src(value: string) {
    this.startLoad(value);
    this.post('/player/load', { url: value, duration: 0 });
  }
  get currentTime(): number {
    return this.st.position;
  }
  set currentTime(value: number) {
    this.st.position = value;
    this.post('/player/cmd', { action: 'seek', value });
  }
  get duration(): number {
    return this.st.duration;
  }
  get paused(): boolean {
    return !engineSounds(this.st);
  }
  get volume(): number {
    return this.vol;
  }
  set volume(value: number) {
    this.vol = value;
    this.post('/player/cmd', { action: 'volume', value });
  }

  play(): Promise<void> {
    if (this.st.ended && this.url !== '') {
      this.watchLoad();
      this.post('/player/load', { url: this.url, duration: 0 });
    } else {
      this.post('/player/cmd', { action: 'play' });
    }
    return Promise.resolve();
  }
  pause(): void {
    this.post('/player/cmd', { action: 'pause' });
  }
  loadTrack(url: string, duration: number, gainDb = 0): void {
    this.startLoad(url);
    this.post('/player/load', { url, duration, gain_db: gainDb });
  }
  preloadNext(url: string, duration: number, gainDb = 0): void {
    this.preloadedUrl = url;
    this.post('/player/preload', { url, duration, gain_db: gainDb });
  }

  private startLoad(url: string): void {
    this.url = url;
    this.preloadedUrl = ''; // the engine drops a pending preload on every load
    this.st.position = 0;
    this.st.ended = false;
    this.watchLoad();
  }

  private watchLoad(): void {
    this.loadPollSeq = this.pollSeq + 1;
    this.loadSettled = false;
  }

  async sync(): Promise<void> {
    const seq = ++this.pollSeq;
    let reply: EngineStatus;
    try {
      reply = await withinLimit(REQUEST_LIMIT_MS, async (signal) => (await this.fetchFn()(`${this.base}/player/status`, { signal })).json());
      if (reply === null || typeof reply !== 'object') return;
    } catch {
      return;
    }
    if (seq < this.appliedSeq) return;
    this.appliedSeq = seq;
    this.applyStatus(reply, seq);
  }

  private applyStatus(reply: EngineStatus, seq: number): void {
    this.st = reply;
    if (!this.volumeDelivered) {
      // The volume set at start-up may have been posted before the loopback port opened.
      this.volumeDelivered = true;
      this.post('/player/cmd', { action: 'volume', value: this.vol });
    }
    this.fire('timeupdate');
    if (reply.duration !== this.lastDur) {
      this.lastDur = reply.duration;
      this.fire('durationchange');
    }
    const sounds = engineSounds(reply);
    if (sounds && !this.wasPlaying) this.fire('play');
    if (!sounds && this.wasPlaying) this.fire('pause');
    this.wasPlaying = sounds;
    if (sounds || reply.ended) this.loadSettled = true;
    if (reply.ended && !this.wasEnded) this.fire('ended');
    this.wasEnded = Boolean(reply.ended);
    if (!this.loadSettled && seq > this.loadPollSeq && loadFailed(reply)) {
      this.loadSettled = true;
      this.fire('error');
    }
    if (reply.trackGen !== this.lastGen) {
      this.lastGen = reply.trackGen;
      if (this.preloadedUrl) this.url = this.preloadedUrl;
      this.preloadedUrl = '';
      this.fire('gaplessadvance');
    }
  }

  private fire(name: string): void {
    this.dispatchEvent(new Event(name));
  }
}

/** A loading engine plays nothing yet, whatever its last published play state says. */
function engineSounds(st: EngineStatus): boolean {
  return Boolean(st.playing) && !st.loading;
}

/** The engine gave up on the track it was asked to open: nothing loads, nothing plays, an error stands. */
function loadFailed(st: EngineStatus): boolean {
  return !st.loading && !st.playing && !st.ended && typeof st.error === 'string' && st.error !== '';
}

export function createAudio(base: string): AudioLike {
  const audio: AudioLike = isDesktopBase(base) ? new NativeAudioProxy({ base }) : (new Audio() as unknown as AudioLike);
  audio.preload = 'auto';
  return audio;
}

export interface OutputDevices {
  devices: string[];
  current: string;
}

export async function readDevices(base: string, fetchFn: typeof fetch = globalThis.fetch): Promise<OutputDevices> {
  try {
    const body = await withinLimit(REQUEST_LIMIT_MS, async (signal) => (await fetchFn(`${base}/player/devices`, { signal })).json());
    return {
      devices: Array.isArray(body?.devices) ? body.devices.map(String) : [],
      current: typeof body?.current === 'string' ? body.current : '',
    };
  } catch {
    return { devices: [], current: '' };
  }
}

/** Band n reads bin min(63, floor(64^(n/23))) of a 64-bin analyser. */
export const SPECTRUM_BINS = Array.from({ length: 24 }, (_, n) => Math.min(63, Math.floor(Math.pow(64, n / 23))));

interface Analyser {
  node: AnalyserNode;
  data: Uint8Array<ArrayBuffer>;
}
let analyser: Analyser | null = null;

export async function spectrumFrame(base: string, audio: AudioLike, fetchFn: typeof fetch = globalThis.fetch): Promise<number[]> {
  if (isDesktopBase(base)) {
    try {
      return await withinLimit(REQUEST_LIMIT_MS, async (signal) => (await fetchFn(`${base}/player/spectrum`, { signal })).json());
    } catch {
      return [];
    }
  }
  try {
    if (!analyser) {
      const ctx = new AudioContext();
      const source = ctx.createMediaElementSource(audio as unknown as HTMLMediaElement);
      const node = ctx.createAnalyser();
      node.fftSize = 128;
      source.connect(node);
      node.connect(ctx.destination);
      analyser = { node, data: new Uint8Array(64) };
    }
    analyser.node.getByteFrequencyData(analyser.data);
    const data = analyser.data;
    return SPECTRUM_BINS.map((bin) => data[bin] / 255);
  } catch {
    return [];
  }
}
