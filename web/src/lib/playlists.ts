// Playlist logic: the drag move, the order sent back, the one-at-a-time saving, unheard-first,
// the name rules of the dialogs, and the queue's next-up list.
import { get, writable } from 'svelte/store';
import { isDiscoveryName, type Track } from './library';
import { latest } from './latest';
import { shuffled } from './queue';

export const SAVE_FAILED = "Couldn't save — try again.";
export const NEXT_UP_SHOWN = 50;

/** Takes the item at s out and puts it at index t of the shortened list. */
export function moveItem<T>(list: readonly T[], s: number, t: number): T[] {
  const out = [...list];
  const [item] = out.splice(s, 1);
  out.splice(t, 0, item);
  return out;
}

/**
 * The whole server list after the shown row s was dropped on shown row t. `shownAt` holds, per
 * shown row, its index in `ids`. The moved entry goes before the shown entry that now follows it
 * (when it is last, after the one before it); entries that are not shown keep their places.
 * Null when nothing moves.
 */
export function reorderAll(ids: readonly number[], shownAt: readonly number[], s: number, t: number): number[] | null {
  const n = shownAt.length;
  if (s === t || !(s >= 0 && s < n && t >= 0 && t < n)) return null;
  const order = moveItem(shownAt, s, t);
  const moved = shownAt[s];
  const rest = ids.map((_, i) => i).filter((i) => i !== moved);
  const at = t + 1 < n ? rest.indexOf(order[t + 1]) : rest.indexOf(order[t - 1]) + 1;
  rest.splice(at, 0, moved);
  return rest.map((i) => ids[i]);
}

/** The track ids of a playlist reply, by position. */
export function entryIds(reply: unknown): number[] {
  if (!Array.isArray(reply)) return [];
  return reply
    .filter((e) => e && typeof e.track_id === 'number')
    .map((e, i) => ({ id: e.track_id as number, p: typeof e.position === 'number' ? e.position : i }))
    .sort((a, b) => a.p - b.p)
    .map((e) => e.id);
}

export interface PlaylistRow {
  at: number; // index in the server list
  track: Track;
}

/** The shown rows: entries whose track the library holds, in server order. */
export function shownRows(ids: readonly number[], byId: Map<number, Track>): PlaylistRow[] {
  const rows: PlaylistRow[] = [];
  ids.forEach((id, at) => {
    const track = byId.get(id);
    if (track) rows.push({ at, track });
  });
  return rows;
}

/** Unheard tracks first, each part in random order. */
export function unheardFirst(list: readonly Track[], listened: Set<number>, random: () => number = Math.random): Track[] {
  return [...shuffled(list.filter((t) => !listened.has(t.id)), random), ...shuffled(list.filter((t) => listened.has(t.id)), random)];
}

/** A name the dialogs may save: not blank, and not the special playlist's, which could never be managed again. */
export function usableName(name: string): boolean {
  const n = name.trim();
  return n !== '' && !isDiscoveryName(n);
}

export const canRename = (name: string, current: string, busy: boolean) => !busy && usableName(name) && name.trim() !== current;

/** The queue entries after the current one, without wrapping, as (queue index, track). */
export function nextUp(queue: readonly Track[], queueIndex: number, hasCurrent: boolean, limit = NEXT_UP_SHOWN): { at: number; track: Track }[] {
  if (!hasCurrent) return [];
  return queue.slice(queueIndex + 1, queueIndex + 1 + limit).map((track, i) => ({ at: queueIndex + 1 + i, track }));
}

export interface PlaylistPageDeps {
  load(id: number): Promise<unknown>;
  save(id: number, trackIds: number[]): Promise<unknown>;
  /** The playlist id the page shows now. */
  shown(): number | undefined;
}

/**
 * The open playlist's server order. Only the reply to the latest load of the playlist shown is
 * applied, and no load begun before the last local edit. Orders are saved one at a time; a newer
 * one replaces the one waiting; a failed save reloads the server's order.
 */
export function createPlaylistPage(deps: PlaylistPageDeps) {
  const ids = writable<number[]>([]);
  const loaded = writable(false);
  const guard = latest(deps.shown);
  let openId: number | undefined;
  let saving = false;
  let waiting: { id: number; ids: number[] } | null = null;

  async function load(id: number): Promise<void> {
    if (id !== openId) {
      openId = id;
      ids.set([]);
      loaded.set(false);
    }
    const current = guard.begin(id);
    let reply: unknown;
    try {
      reply = await deps.load(id);
    } catch {
      return; // the list shown stays
    }
    if (!current()) return;
    ids.set(entryIds(reply));
    loaded.set(true);
  }

  async function send(id: number, order: number[]): Promise<void> {
    saving = true;
    let ok = true;
    try {
      await deps.save(id, order);
    } catch {
      ok = false;
    }
    saving = false;
    if (!ok) {
      if (waiting?.id === id) waiting = null;
      if (id === deps.shown()) await load(id);
    }
    const nextSave = waiting;
    waiting = null;
    if (nextSave) await send(nextSave.id, nextSave.ids);
  }

  /** Drops shown row s on shown row t; returns the save, or null when nothing moved. */
  function move(s: number, t: number, shownAt: readonly number[]): Promise<void> | null {
    const id = openId;
    if (id === undefined || !get(loaded)) return null;
    const order = reorderAll(get(ids), shownAt, s, t);
    if (!order) return null;
    guard.drop();
    ids.set(order);
    if (saving) {
      waiting = { id, ids: order };
      return Promise.resolve();
    }
    return send(id, order);
  }

  return { ids, loaded, load, move };
}

export interface PlaylistActionDeps {
  api: {
    renamePlaylist(id: number, name: string): Promise<unknown>;
    deletePlaylist(id: number): Promise<unknown>;
    addToPlaylist(id: number, trackIds: number[]): Promise<unknown>;
    createPlaylist(name: string): Promise<unknown>;
    removeFromPlaylist(id: number, trackId: number): Promise<unknown>;
  };
  refreshLibrary(): Promise<unknown>;
  bumpVersion(): void;
}

/** The dialogs' and the track menu's playlist edits; each resolves to whether the server took it. */
export function createPlaylistActions(d: PlaylistActionDeps) {
  const refresh = () => d.refreshLibrary().catch(() => {});
  const attempt = async (request: () => Promise<unknown>): Promise<boolean> => {
    try {
      await request();
      return true;
    } catch {
      return false;
    }
  };
  return {
    async rename(id: number, name: string): Promise<boolean> {
      if (!(await attempt(() => d.api.renamePlaylist(id, name.trim())))) return false;
      await refresh();
      d.bumpVersion();
      return true;
    },
    async remove(id: number): Promise<boolean> {
      if (!(await attempt(() => d.api.deletePlaylist(id)))) return false;
      await refresh();
      return true;
    },
    async add(id: number, trackId: number): Promise<boolean> {
      if (!(await attempt(() => d.api.addToPlaylist(id, [trackId])))) return false;
      d.bumpVersion();
      await refresh();
      return true;
    },
    async create(name: string, trackId: number): Promise<boolean> {
      let reply: { id?: unknown } | undefined;
      if (!(await attempt(async () => (reply = (await d.api.createPlaylist(name.trim())) as { id?: unknown })))) return false;
      const id = Number(reply?.id);
      const added = Number.isInteger(id) && (await attempt(() => d.api.addToPlaylist(id, [trackId])));
      // The new playlist is listed either way, so a retry can pick it instead of making another.
      await refresh();
      return added;
    },
    removeTrack(id: number, trackId: number): Promise<boolean> {
      return attempt(() => d.api.removeFromPlaylist(id, trackId)).then((ok) => {
        d.bumpVersion();
        void refresh();
        return ok;
      });
    },
  };
}

export type PlaylistActions = ReturnType<typeof createPlaylistActions>;
