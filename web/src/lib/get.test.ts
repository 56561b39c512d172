import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  buildBody, createBookGets, createDrill, createFollows, createRequestList, createSearch, getLabel, requestStateText, seriesLine, splitRequests,
  type CatalogRequest,
} from './get';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const req = (id: number, state: string, fields: Partial<CatalogRequest> = {}): CatalogRequest => ({ id, kind: 'track', title: `T${id}`, state, ...fields });

/** A promise the test settles when it wants. */
function later<T>() {
  let settle!: (v: T) => void;
  let fail!: (e: unknown) => void;
  const p = new Promise<T>((ok, no) => ((settle = ok), (fail = no)));
  return { p, settle, fail };
}

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('request texts and lists', () => {
  it.each([
    [req(1, 'queued', { queue_position: 1 }), 'Queued — 1 ahead'],
    [req(1, 'queued', { queue_position: 0 }), 'Queued'],
    [req(1, 'queued'), 'Queued'],
    [req(1, 'downloading', { progress: 40 }), 'Downloading 40%'],
    [req(1, 'importing'), 'Adding to library…'],
    [req(1, 'review'), 'Held for review — the operator will sort it'],
    [req(1, 'failed', { detail: 'not found' }), 'Failed: not found'],
    [req(1, 'failed', { detail: '' }), 'Failed'],
    [req(1, 'cancelled'), 'Cancelled'],
    [req(1, 'done'), 'In your library'],
    [req(1, 'paused'), 'paused'],
  ])('%j reads %j', (r, text) => {
    expect(requestStateText(r)).toBe(text);
  });

  it('active holds neither done nor cancelled ones; done shows once, five at most', () => {
    const list = [
      req(1, 'downloading', { progress: 40 }), req(2, 'cancelled', { progress: 10 }), req(3, 'done', { progress: 80 }), req(4, 'failed'),
      ...[5, 6, 7, 8, 9].map((i) => req(i, 'done', { progress: 100 })),
    ];
    const { active, done } = splitRequests(list);
    expect(active.map((r) => r.id)).toEqual([1, 4]);
    expect(done.map((r) => r.id)).toEqual([3, 5, 6, 7, 8]);
  });

  it.each([
    ['have', 'In library'],
    ['in_pool', 'Instant'],
    ['none', 'Get'],
    [undefined, 'Get'],
  ])('a catalogue item in state %s offers %j', (state, label) => {
    expect(getLabel(state)).toBe(label);
  });

  it.each([
    [{ series_name: 'Coastal Tales', series_position: '2' }, ' · Coastal Tales #2'],
    [{ series_name: 'Coastal Tales', series_position: null }, ' · Coastal Tales'],
    [{ series_name: null, series_position: '2' }, ''],
  ])('series line of %j', (b, line) => {
    expect(seriesLine({ asin: 'x', ...b })).toBe(line);
  });
});

describe('playlist builder sizes', () => {
  it.each([
    ['15 songs', 15, null],
    ['25 songs', 25, null],
    ['40 songs', 40, null],
    ['~30 minutes', null, 30],
    ['~1 hour', null, 60],
    ['~2 hours', null, 120],
    ['bogus', 25, null],
  ])('%s sends count %s and minutes %s', (size, count, minutes) => {
    expect(buildBody('  rainy 90s  ', ' Rain ', size, true)).toEqual({ prompt: 'rainy 90s', name: 'Rain', count, minutes, allow_new: true });
  });
});

describe('debounced search', () => {
  function search() {
    const calls: string[] = [];
    const pending = new Map<string, ReturnType<typeof later<string[]>>>();
    const ran = vi.fn();
    const s = createSearch<string[]>({
      run: (q) => {
        calls.push(q);
        const l = later<string[]>();
        pending.set(q, l);
        return l.p;
      },
      empty: [],
      onRun: ran,
    });
    return { s, calls, pending, ran };
  }

  it('three quick keystrokes send one search, 350 ms after the last', () => {
    const { s, calls } = search();
    s.input('m');
    vi.advanceTimersByTime(200);
    s.input('mi');
    vi.advanceTimersByTime(200);
    s.input(' mira ');
    vi.advanceTimersByTime(349);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(['mira']);
    expect(get(s.searching)).toBe(true);
  });

  it('a slow reply to an earlier query is dropped, and searching lasts until the newest reply', async () => {
    const { s, pending } = search();
    s.now('a');
    s.now('ab');
    pending.get('ab')!.settle(['new']);
    await flush();
    pending.get('a')!.settle(['old']);
    await flush();
    expect(get(s.results)).toEqual(['new']);
    expect(get(s.searching)).toBe(false);
  });

  it('emptying the box drops the search in flight and clears the results', async () => {
    const { s, pending, ran } = search();
    s.now('mira');
    s.input('   ');
    vi.advanceTimersByTime(350);
    pending.get('mira')!.settle(['late']);
    await flush();
    expect(get(s.results)).toBeNull();
    expect(get(s.searching)).toBe(false);
    expect(ran).toHaveBeenCalledTimes(2);
  });

  it('a failed search shows no results; stop cancels the pending timer and the reply in flight', async () => {
    const { s, pending, calls } = search();
    s.now('x');
    pending.get('x')!.fail(new Error('500'));
    await flush();
    expect(get(s.results)).toEqual([]);
    s.now('y');
    s.input('z');
    s.stop();
    vi.advanceTimersByTime(1000);
    pending.get('y')!.settle(['late']);
    await flush();
    expect(calls).toEqual(['x', 'y']);
    expect(get(s.results)).toEqual([]);
  });
});

describe('drill-down', () => {
  it('opening stacks the shown detail; back pops it, then returns to the results', async () => {
    const d = createDrill<string>();
    await d.open(async () => 'artist');
    await d.open(async () => 'album');
    expect([get(d.current), get(d.stack)]).toEqual(['album', ['artist']]);
    d.back();
    expect([get(d.current), get(d.stack)]).toEqual(['artist', []]);
    d.back();
    expect([get(d.current), get(d.stack)]).toEqual([null, []]);
  });

  it('of two overlapping opens the later wins, and the stack changes once', async () => {
    const d = createDrill<string>();
    await d.open(async () => 'results detail');
    const slow = later<string>();
    const first = d.open(() => slow.p);
    await d.open(async () => 'fast');
    slow.settle('slow');
    await first;
    expect([get(d.current), get(d.stack)]).toEqual(['fast', ['results detail']]);
  });

  it('an open that fails, or lands after back or a new search, changes nothing', async () => {
    const d = createDrill<string>();
    await d.open(async () => 'a');
    await d.open(async () => null);
    expect([get(d.current), get(d.stack)]).toEqual(['a', []]);
    const slow = later<string>();
    const opening = d.open(() => slow.p);
    d.clear();
    slow.settle('b');
    await opening;
    expect([get(d.current), get(d.stack)]).toEqual([null, []]);
  });
});

describe('request list', () => {
  function requests(replies: (CatalogRequest[] | Error | Promise<CatalogRequest[]>)[]) {
    let n = 0;
    const fetch = vi.fn(async () => {
      const r = replies[Math.min(n++, replies.length - 1)];
      if (r instanceof Error) throw r;
      return r;
    });
    const refreshLibrary = vi.fn();
    const l = createRequestList({ fetch, refreshLibrary });
    return { l, fetch, refreshLibrary };
  }
  const three = [req(1, 'done'), req(2, 'done'), req(3, 'done'), req(4, 'downloading')];

  it('three done at arrival refresh nothing; a fourth turning done later refreshes once', async () => {
    const { l, refreshLibrary } = requests([three, three, [...three.slice(0, 3), req(4, 'done')]]);
    l.start();
    await flush();
    vi.advanceTimersByTime(2000);
    await flush();
    expect(refreshLibrary).not.toHaveBeenCalled();
    vi.advanceTimersByTime(2000);
    await flush();
    vi.advanceTimersByTime(2000);
    await flush();
    expect(refreshLibrary).toHaveBeenCalledTimes(1);
    l.stop();
  });

  it('a failed first fetch does not seed, and keeps the list shown', async () => {
    const { l, refreshLibrary } = requests([new Error('503'), three, [...three, req(5, 'done')]]);
    await l.refresh();
    expect(get(l.list)).toEqual([]);
    await l.refresh();
    expect(refreshLibrary).not.toHaveBeenCalled();
    await l.refresh();
    expect(refreshLibrary).toHaveBeenCalledTimes(1);
    await l.refresh();
    expect(refreshLibrary).toHaveBeenCalledTimes(1);
  });

  it('keeps one fetch in flight: polls wait, an asked-for fetch follows the one running', async () => {
    const slow = later<CatalogRequest[]>();
    const { l, fetch } = requests([slow.p, [req(1, 'queued')], [req(1, 'downloading', { progress: 40 })]]);
    l.start();
    vi.advanceTimersByTime(10_000);
    void l.refresh();
    void l.refresh();
    expect(fetch).toHaveBeenCalledTimes(1);
    slow.settle([]);
    await flush();
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(get(l.list).map((r) => r.state)).toEqual(['queued']);
    l.stop();
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe('follows and audiobook gets', () => {
  it.each([true, false])('a follow toggle shows at once and changes back when the server refuses (refuse %s)', async (refuse) => {
    const answer = async () => {
      if (refuse) throw new Error('500');
    };
    const api = { follows: async () => [{ deezer_id: 7001, name: 'The Low Tides' }], follow: vi.fn(answer), unfollow: vi.fn(answer) };
    const f = createFollows(api);
    await f.load();
    const ids = () => get(f.follows).map((x) => x.deezer_id);
    const mira = { deezer_id: 7002, name: 'Mira Sol', picture_url: 'p' };
    const adding = f.toggle(mira);
    expect(ids()).toEqual([7001, 7002]);
    await adding;
    expect(ids()).toEqual(refuse ? [7001] : [7001, 7002]);
    const removing = f.toggle({ deezer_id: '7001', name: 'The Low Tides' });
    expect(ids()).not.toContain(7001);
    await removing;
    expect(ids().includes(7001)).toBe(refuse);
    expect(api.follow).toHaveBeenCalledWith('Mira Sol', 7002, 'p');
  });

  it.each([
    [false, true],
    [true, false],
  ])('a book get reads "…" while sent, then owned %s (refused %s)', async (refuse, owned) => {
    const answer = later<unknown>();
    const g = createBookGets({ bookGet: () => answer.p });
    const getting = g.getBook({ asin: 'B3', title: 'The Drowned Bell', authors: 'E. Marlow' });
    expect(get(g.sent).has('B3')).toBe(true);
    if (refuse) answer.fail(new Error('500'));
    else answer.settle(undefined);
    await getting;
    expect([get(g.sent).has('B3'), get(g.owned).has('B3')]).toEqual([false, owned]);
  });
});
