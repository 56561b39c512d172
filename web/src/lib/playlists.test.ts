import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { track } from '../../test/fixtures';
import { canRename, createPlaylistActions, createPlaylistPage, entryIds, moveItem, nextUp, reorderAll, unheardFirst, usableName } from './playlists';

describe('moving a playlist row', () => {
  it.each([
    ['the first of four onto the third', [1, 2, 3, 4], 0, 2, [2, 3, 1, 4]],
    ['the fourth onto the second', [1, 2, 3, 4], 3, 1, [1, 4, 2, 3]],
  ])('%s', (_n, list, s, t, expected) => expect(moveItem(list, s, t)).toEqual(expected));

  // ids: the server list; shown: per shown row, its index in ids.
  it.each([
    ['every entry shown', [1, 2, 3, 4], [0, 1, 2, 3], 0, 2, [2, 3, 1, 4]],
    ['a drop on itself sends nothing', [1, 2, 3], [0, 1, 2], 1, 1, null],
    ['a row that does not exist', [1, 2, 3], [0, 1, 2], 0, 5, null],
    ['an unlisted entry stays where it was (moved last)', [1, 2, 3, 4], [0, 2, 3], 0, 2, [2, 3, 4, 1]],
    ['an unlisted entry stays where it was (moved up)', [1, 2, 3, 4], [0, 2, 3], 2, 0, [4, 1, 2, 3]],
    ['moved down before the next shown entry', [1, 9, 2, 8, 3], [0, 2, 4], 0, 1, [9, 2, 8, 1, 3]],
    ['a track listed twice moves only the dragged entry', [5, 6, 5], [0, 1, 2], 2, 0, [5, 5, 6]],
  ])('%s', (_n, ids, shown, s, t, expected) => expect(reorderAll(ids, shown, s, t)).toEqual(expected));

  it('reads a playlist reply by position and skips malformed entries', () =>
    expect(entryIds([{ track_id: 3, position: 2 }, { track_id: 1, position: 0 }, { position: 1 }, null])).toEqual([1, 3]));
});

describe('the open playlist', () => {
  function setup(shown: { id: number | undefined }) {
    const loads: { id: number; done(reply: unknown): void; fail(): void }[] = [];
    const saves: { id: number; ids: number[]; done(): void; fail(): void }[] = [];
    const page = createPlaylistPage({
      load: (id) => new Promise((done, fail) => loads.push({ id, done, fail: () => fail(new Error('500')) })),
      save: (id, ids) => new Promise((done, fail) => saves.push({ id, ids, done: () => done(undefined), fail: () => fail(new Error('500')) })),
      shown: () => shown.id,
    });
    return { page, loads, saves };
  }
  const entries = (...ids: number[]) => ids.map((track_id, position) => ({ track_id, position }));
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("a slow reply for the playlist left behind never shows under the next one, and a drag saves the open playlist's own order", async () => {
    const shown = { id: 2 as number | undefined };
    const { page, loads, saves } = setup(shown);
    void page.load(2);
    shown.id = 7;
    void page.load(7);
    loads[1].done(entries(10, 11, 12));
    await settle();
    loads[0].done(entries(2, 8, 5));
    await settle();
    expect(get(page.ids)).toEqual([10, 11, 12]);
    void page.move(0, 2, [0, 1, 2]);
    expect(saves.map((s) => [s.id, s.ids])).toEqual([[7, [11, 12, 10]]]);
  });

  it('a load begun before a local edit is dropped; saves go one at a time, the newest waiting one replacing older ones', async () => {
    const shown = { id: 1 as number | undefined };
    const { page, loads, saves } = setup(shown);
    void page.load(1);
    loads[0].done(entries(1, 2, 3, 4));
    await settle();
    void page.load(1); // e.g. the playlist event after someone else's change
    void page.move(0, 3, [0, 1, 2, 3]);
    void page.move(0, 3, [0, 1, 2, 3]);
    void page.move(0, 3, [0, 1, 2, 3]);
    loads[1].done(entries(1, 2, 3, 4));
    await settle();
    expect(get(page.ids)).toEqual([4, 1, 2, 3]);
    expect(saves.length).toBe(1);
    saves[0].done();
    await settle();
    expect(saves.map((s) => s.ids)).toEqual([[2, 3, 4, 1], [4, 1, 2, 3]]);
  });

  it("a failed save reloads the server's order", async () => {
    const shown = { id: 1 as number | undefined };
    const { page, loads, saves } = setup(shown);
    void page.load(1);
    loads[0].done(entries(1, 2, 3));
    await settle();
    void page.move(0, 2, [0, 1, 2]);
    saves[0].fail();
    await settle();
    expect(loads.length).toBe(2);
    loads[1].done(entries(1, 2, 3));
    await settle();
    expect(get(page.ids)).toEqual([1, 2, 3]);
  });
});

describe('playlist edits', () => {
  function actions(fail: string[] = []) {
    const calls: string[] = [];
    let version = 0;
    const call = (name: string, reply?: unknown) => async () => {
      calls.push(name);
      if (fail.includes(name)) throw new Error('500');
      return reply;
    };
    const a = createPlaylistActions({
      api: {
        renamePlaylist: (id, name) => call(`rename ${id} ${name}`)(),
        deletePlaylist: (id) => call(`delete ${id}`)(),
        addToPlaylist: (id, ids) => call(`add ${id} ${ids}`)(),
        createPlaylist: (name) => call(`create ${name}`, { id: 9 })(),
        removeFromPlaylist: (id, t) => call(`remove ${id} ${t}`)(),
      },
      refreshLibrary: call('refresh'),
      bumpVersion: () => void version++,
    });
    return { a, calls, version: () => version };
  }

  it.each([
    ['rename', (a: any) => a.rename(2, '  Late  '), [], true, ['rename 2 Late', 'refresh'], 1],
    ['a failed rename', (a: any) => a.rename(2, 'Late'), ['rename 2 Late'], false, ['rename 2 Late'], 0],
    ['delete', (a: any) => a.remove(2), [], true, ['delete 2', 'refresh'], 0],
    ['a failed delete', (a: any) => a.remove(2), ['delete 2'], false, ['delete 2'], 0],
    ['add', (a: any) => a.add(2, 5), [], true, ['add 2 5', 'refresh'], 1],
    ['a failed add', (a: any) => a.add(2, 5), ['add 2 5'], false, ['add 2 5'], 0],
    ['create', (a: any) => a.create(' Road ', 5), [], true, ['create Road', 'add 9 5', 'refresh'], 0],
    ['a failed create', (a: any) => a.create('Road', 5), ['create Road'], false, ['create Road'], 0],
    ['created, but the add failed', (a: any) => a.create('Road', 5), ['add 9 5'], false, ['create Road', 'add 9 5', 'refresh'], 0],
  ] as const)('%s', async (_n, run, fail, ok, calls, bumps) => {
    const t = actions([...fail]);
    expect(await run(t.a)).toBe(ok);
    expect(t.calls).toEqual(calls);
    expect(t.version()).toBe(bumps);
  });

  it.each([
    ['Late', 'Evening', false, true],
    ['  Evening ', 'Evening', false, false],
    ['   ', 'Evening', false, false],
    ['Discovery Weekly', 'Evening', false, false],
    [' Discovery Weekly ', 'Evening', false, false],
    ['Late', 'Evening', true, false],
  ])('renaming to %j from %j (busy %s) allowed: %s', (name, current, busy, allowed) => expect(canRename(name, current, busy)).toBe(allowed));

  it('a new playlist cannot take the special name', () => {
    expect(usableName('Discovery Weekly')).toBe(false);
    expect(usableName('discovery weekly')).toBe(true);
  });
});

describe('unheard first', () => {
  it('every unheard track comes before every heard one, none lost, none added', () => {
    const list = [1, 2, 3, 4, 5, 6, 7, 8].map((id) => track(id));
    const heard = new Set([2, 5, 7]);
    for (let seed = 0; seed < 20; seed++) {
      let x = seed + 1;
      const random = () => ((x = (x * 16807) % 2147483647) / 2147483647);
      const order = unheardFirst(list, heard, random).map((t) => t.id);
      expect([...order].sort()).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
      expect(order.slice(0, 5).every((id) => !heard.has(id))).toBe(true);
    }
    expect(unheardFirst([], heard)).toEqual([]);
  });
});

describe('next up in the queue panel', () => {
  const q = [track(1), track(2), track(1), track(3)];
  it.each([
    ['after the current entry, by position', 2, true, [[3, 3]]],
    ['the first copy of a track queued twice', 0, true, [[1, 2], [2, 1], [3, 3]]],
    ['the current entry last: none, no wrapping', 3, true, []],
    ['nothing playing', 0, false, []],
  ] as const)('%s', (_n, index, current, expected) =>
    expect(nextUp(q, index, current).map((u) => [u.at, u.track.id])).toEqual(expected));

  it('shows at most 50', () => expect(nextUp(Array.from({ length: 80 }, (_, i) => track(i)), 0, true).length).toBe(50));
});
