import { get, writable, type Readable, type Writable } from 'svelte/store';
import type { Json } from './api';
import type { Track } from './library';

export interface RadioRow {
  row_id: number;
  track_id: number | null;
  state: string;
  position: number;
  title: string;
  artist: string;
  reason?: string;
}

export interface Station {
  id: number;
  kind: string;
  seed?: { artist?: string; title?: string } | null;
  status: string;
  position?: number;
  curating?: boolean;
  direction?: string;
  playlist_id: number | null;
  tracks: RadioRow[];
}

export const START_FAILED = "Couldn't start the station.";
export const STEER_FAILED = "Couldn't steer the station.";
const NEXT_UP = 3;

export function radioLabel(s: Pick<Station, 'kind' | 'seed'>): string {
  if (s.kind === 'song' || s.kind === 'artist') return `${s.seed?.artist ?? ''} radio`;
  return s.kind === 'prompt' ? 'Custom mix' : 'DJ';
}

export const isRunning = (s: Station | null): s is Station => s?.status === 'active';

/** The rows still to come after the station's position, in order, at most three. */
export function nextUp(s: Station): RadioRow[] {
  const at = s.position ?? 0;
  return s.tracks
    .filter((r) => r.state !== 'played' && r.state !== 'failed' && r.position > at)
    .sort((a, b) => a.position - b.position)
    .slice(0, NEXT_UP);
}

function asStation(reply: Json): Station | null {
  return reply && typeof reply === 'object' && Array.isArray(reply.tracks) ? (reply as Station) : null;
}

export interface RadioApi {
  radioStart(kind: string, seed: unknown): Promise<Json>;
  radioCurrent(): Promise<Json>;
  radioPlayed(id: unknown, rowId: unknown): Promise<Json>;
  radioSteer(id: unknown, direction: string): Promise<Json>;
  radioSave(id: unknown, name: string): Promise<Json>;
  radioEnd(id: unknown): Promise<Json>;
}

export interface RadioPlayer {
  nowPlaying: Readable<Track | null>;
  queue: Writable<Track[]>;
  queueIndex(): number;
  setQueueIndex(i: number): void;
  playFrom(track: Track, list: Track[]): Promise<void>;
  preloadUpcoming(): void;
}

export interface RadioDeps {
  api: RadioApi;
  player: RadioPlayer;
  tracks: Readable<Track[]>;
  refreshLibrary(): Promise<unknown>;
  openPage(): void;
  /** Runs a function on the next turn of the event loop. */
  later?: (fn: () => void) => void;
}

export function createRadio(deps: RadioDeps) {
  const { api, player } = deps;
  const later = deps.later ?? ((fn) => void setTimeout(fn, 0));
  const radioSession = writable<Station | null>(null);
  const radioError = writable('');
  let adopted = false;

  // Replies of an older station (before the last start or end) are dropped, and so is a reply
  // whose request was sent before one whose reply is already applied.
  let generation = 0;
  let sent = 0;
  let applied = 0;
  const ticket = () => ({ gen: generation, seq: ++sent });
  const take = (t: { gen: number; seq: number }) => {
    if (t.gen !== generation || t.seq < applied) return false;
    applied = t.seq;
    return true;
  };
  const newGeneration = () => void (generation += 1);

  // One id map over the library, rebuilt only when the library list itself changes.
  let mapOf: Track[] | null = null;
  let byId = new Map<number, Track>();
  function libraryTrack(id: number): Track | undefined {
    const all = get(deps.tracks);
    if (all !== mapOf) {
      byId = new Map(all.map((t) => [t.id, t]));
      mapOf = all;
    }
    return byId.get(id);
  }

  function adopt(s: Station): void {
    const rows = s.tracks.filter((r) => r.state === 'ready' && r.track_id !== null).sort((a, b) => a.position - b.position);
    const list: Track[] = [];
    for (const r of rows) {
      const t = libraryTrack(r.track_id!);
      if (t) list.push(t);
    }
    if (list.length === 0) return;
    const cur = get(player.nowPlaying);
    const at = cur ? list.findIndex((t) => t.id === cur.id) : -1;
    if (at >= 0) {
      // What the user queued after the current entry stays right after it, in its order.
      const station = new Set(s.tracks.map((r) => r.track_id));
      const own = get(player.queue).slice(player.queueIndex() + 1).filter((t) => !station.has(t.id));
      player.queue.set([...list.slice(0, at + 1), ...own, ...list.slice(at + 1)]);
      player.setQueueIndex(at);
      later(player.preloadUpcoming);
    } else if (!adopted) {
      adopted = true;
      void player.playFrom(list[0], list);
    }
  }

  function store(reply: Json, adoptRows: boolean): void {
    const s = asStation(reply);
    radioSession.set(s);
    if (adoptRows && isRunning(s)) adopt(s);
  }

  async function startRadio(kind: string, seed: unknown): Promise<void> {
    adopted = false;
    newGeneration();
    radioError.set('');
    deps.openPage();
    const t = ticket();
    try {
      const reply = await api.radioStart(kind, seed);
      if (take(t)) store(reply, false);
    } catch {
      if (t.gen === generation) radioError.set(START_FAILED);
    }
  }

  async function refreshRadio(): Promise<void> {
    const t = ticket();
    let reply: Json;
    try {
      reply = await api.radioCurrent();
    } catch {
      return; // a blip keeps the station shown; only the server's answer replaces it
    }
    if (take(t)) store(reply, true);
  }

  function restoreRadio(): Promise<void> {
    adopted = true;
    return refreshRadio();
  }

  async function steerRadio(direction: string): Promise<void> {
    const s = get(radioSession);
    if (!s) return;
    radioError.set('');
    const t = ticket();
    try {
      const reply = await api.radioSteer(s.id, direction);
      if (take(t)) store(reply, false);
    } catch {
      if (t.gen === generation) radioError.set(STEER_FAILED);
    }
  }

  async function saveRadio(name: string): Promise<number | null> {
    const s = get(radioSession);
    if (!s) return null;
    const gen = generation;
    let reply: Json;
    try {
      reply = await api.radioSave(s.id, name);
    } catch {
      return null;
    }
    deps.refreshLibrary().catch(() => {});
    const id = reply?.playlist_id ?? null;
    const cur = get(radioSession);
    if (gen === generation && cur?.id === s.id) radioSession.set({ ...cur, playlist_id: id });
    return id;
  }

  async function endRadio(): Promise<void> {
    const s = get(radioSession);
    if (!s) return;
    newGeneration();
    adopted = false;
    radioSession.set(null);
    radioError.set('');
    await api.radioEnd(s.id).catch(() => {});
    deps.refreshLibrary().catch(() => {});
  }

  async function reportRadioAdvance(trackId: number): Promise<void> {
    const s = get(radioSession);
    if (!isRunning(s) || trackId == null) return;
    const row = s.tracks.find((r) => r.track_id === trackId && r.state === 'ready');
    if (!row) return;
    const t = ticket();
    try {
      const reply = await api.radioPlayed(s.id, row.row_id);
      if (take(t)) store(reply, true);
    } catch {
      // a lost report changes nothing
    }
  }

  return {
    radioSession,
    radioError,
    startRadio,
    refreshRadio,
    restoreRadio,
    steerRadio,
    saveRadio,
    endRadio,
    reportRadioAdvance,
  };
}

export type Radio = ReturnType<typeof createRadio>;
