import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import {
  authorCards, authorSections, bookTime, chapterAt, createBooks, hasProgress, hasSaved, listDue, resumeTarget, type Book, type Chapter,
} from './books';
import { track } from '../../test/fixtures';
import type { Track } from './library';
import { createPlayback } from './playback';
import { memoryStorage } from './storage';
import { FakeAudio, playbackDeps } from '../../test/fake-audio';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const chapters = (...starts: number[]): Chapter[] => starts.map((s, idx) => ({ idx, title: `C${idx}`, start_sec: s, duration_sec: 600 }));
const singleFile: Book = { id: 1, title: 'Lighthouse', chapters: chapters(0, 600, 1500), progress_chapter: 2, progress_position: 30 };
const perChapter: Book = { id: 2, title: 'Harbour', chapters: chapters(0, 0, 0, 0), progress_chapter: 0, progress_position: 0 };

/** An audio object whose seeks are logged, with an engine status for the desktop case. */
class BookAudio extends FakeAudio {
  st = { playing: true, position: 0, duration: 0, ended: false, trackGen: 0, loading: false };
  constructor(desktop: boolean) {
    super(desktop);
    let t = 0;
    Object.defineProperty(this, 'currentTime', {
      get: () => t,
      set: (v: number) => {
        t = v;
        this.log.push(['seek', v]);
      },
    });
    if (desktop) {
      this.loadTrack = (url, duration, gain = 0) => {
        this.log.push(['load', url, duration, gain]);
        this.silently(0);
      };
    }
  }
  /** A status poll (desktop) or a time update (browser) at a position. */
  at(position: number) {
    this.st = { ...this.st, position };
    this.silently(position);
    this.emit('timeupdate');
  }
  silently(position: number) {
    const d = Object.getOwnPropertyDescriptor(this, 'currentTime')!;
    const log = this.log.length;
    d.set!.call(this, position);
    this.log.length = log;
  }
}

function setup(opts: { desktop?: boolean; progress?: (id: number, c: number, p: number) => Promise<unknown>; list?: () => Promise<unknown> } = {}) {
  const desktop = opts.desktop ?? false;
  const audio = new BookAudio(desktop);
  Object.defineProperty(audio, 'duration', { value: 0, writable: true });
  const player = createPlayback(playbackDeps(audio, { tracks: writable<Track[]>([]) }));
  const saves: [number, number, number][] = [];
  const marks: unknown[][] = [];
  const api = {
    bookProgress: vi.fn(opts.progress ?? (async (id: number, c: number, p: number) => void saves.push([id, c, p]))),
    addBookmark: vi.fn(async (...a: unknown[]) => void marks.push(a)),
    bookLibrary: vi.fn(opts.list ?? (async () => [])),
  };
  const storage = memoryStorage();
  const books = createBooks({
    audio, player, api: api as never, storage, desktop, now: () => Date.now(),
    chapterStreamUrl: (id, n) => `b/${id}/${n}`,
  });
  audio.log.length = 0;
  const seeks = () => audio.log.filter((e) => e[0] === 'seek').map((e) => e[1]);
  const loads = () => audio.log.filter((e) => e[0] === 'load').map((e) => e[1]);
  return { audio, player, books, api, saves, marks, storage, seeks, loads };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 0, 5));
});
afterEach(() => void vi.useRealTimers());

describe('positions and texts', () => {
  it.each([
    [1499.98, 1],
    [1499.99, 2],
    [0, 0],
    [599.995, 1],
    [-5, 0],
  ])('at %s s the single-file chapter is %i', (p, c) => {
    expect(chapterAt(chapters(0, 600, 1500), p)).toBe(c);
  });

  it.each([
    [singleFile, undefined, undefined, { chapter: 2, stream: 0, target: 1530 }],
    [singleFile, 1, undefined, { chapter: 1, stream: 0, target: 600 }],
    [singleFile, 0, 12, { chapter: 0, stream: 0, target: 12 }],
    [{ ...perChapter, progress_chapter: 3, progress_position: 20 }, undefined, undefined, { chapter: 3, stream: 3, target: 20 }],
    [{ ...singleFile, progress_chapter: 9 }, undefined, undefined, { chapter: 2, stream: 0, target: 1530 }],
    [{ ...perChapter, progress_chapter: -2, progress_position: null }, undefined, undefined, { chapter: 0, stream: 0, target: 0 }],
    [perChapter, 7.5, 4, { chapter: 3, stream: 3, target: 4 }],
  ])('resuming %j at chapter %s, position %s', (b, c, p, expected) => {
    expect(resumeTarget(b, c, p)).toEqual(expected);
  });

  it.each([
    [3725, '1:02:05'],
    [59.9, '0:59'],
    [0, '0:00'],
    [-3, '0:00'],
    [600, '10:00'],
  ])('%s s reads %s', (s, text) => {
    expect(bookTime(s)).toBe(text);
  });

  it.each([
    [0, 4, false, true],
    [0, 6, true, true],
    [1, 0, true, true],
    [0, 0, false, false],
  ])('chapter %i at %i s: Resume %s, marked %s', (c, p, resume, marked) => {
    expect([hasProgress({ id: 1, progress_chapter: c, progress_position: p }), hasSaved({ id: 1, progress_chapter: c, progress_position: p })]).toEqual([
      resume,
      marked,
    ]);
  });
});

describe('the author grid and pages', () => {
  const list: Book[] = [
    { id: 1, title: 'Harbour Nights', authors: 'E. Marlow', series_name: 'Coastal Tales', series_position: '2', cover_url: null },
    { id: 2, title: 'The Lighthouse Keeper', authors: ' E. Marlow ', series_name: 'Coastal Tales', series_position: '1', cover_url: 'c2' },
    { id: 3, title: 'Fog', authors: '', series_name: null },
    { id: 4, title: 'Zebra', authors: 'E. Marlow', series_name: null },
    { id: 5, title: 'Anchor', authors: 'E. Marlow', series_name: null },
    { id: 6, title: 'Prequel', authors: 'E. Marlow', series_name: 'Coastal Tales', series_position: 'one' },
    { id: 7, title: 'Ashore', authors: 'E. Marlow', series_name: 'Breakers', series_position: 1.5 },
  ];

  it('one card per author, the first cover, locale order', () => {
    expect(authorCards(list)).toEqual([
      { name: 'E. Marlow', cover: 'c2', count: 6 },
      { name: 'Unknown Author', cover: null, count: 1 },
    ]);
  });

  it('series by name with books in their place (text that is not a number counts 0), then the rest by title', () => {
    const { sections, rest } = authorSections(list, 'E. Marlow');
    expect(sections.map((s) => [s.name, s.books.map((b) => b.id)])).toEqual([
      ['Breakers', [7]],
      ['Coastal Tales', [6, 2, 1]],
    ]);
    expect(rest.map((b) => b.title)).toEqual(['Anchor', 'Zebra']);
  });

  it.each([
    [0, 0, null, 0, true],
    [0, 0, 1000, 2999, false],
    [0, 0, 1000, 3000, true],
    [1, 0, 1000, 1001, true],
  ])('dirty %i (last %i), last fetch at %s, now %i: fetch %s', (dirty, last, at, now, due) => {
    expect(listDue(dirty, last, at, now)).toBe(due);
  });

  it('two visits within 2 s fetch once; a change of the dirty counter fetches at once', async () => {
    const t = setup();
    await t.books.loadBookList();
    vi.advanceTimersByTime(1500);
    await t.books.loadBookList();
    expect(t.api.bookLibrary).toHaveBeenCalledTimes(1);
    t.books.bookLibraryDirty.update((n) => n + 1);
    await t.books.loadBookList();
    expect(t.api.bookLibrary).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(2000);
    await t.books.loadBookList();
    expect(t.api.bookLibrary).toHaveBeenCalledTimes(3);
  });
});

describe('playing a book', () => {
  it('takes over from the playing track and loads the stream with the resume target', async () => {
    const t = setup();
    await t.player.playFrom(track(1), [track(1), track(2)]);
    await t.books.playBook(singleFile);
    expect(get(t.player.nowPlaying)).toBeNull();
    expect(get(t.player.queue)).toEqual([]);
    expect([get(t.player.bookChapterIdx), get(t.player.positionSec)]).toEqual([2, 30]);
    expect(t.audio.src).toBe('b/1/0');
    expect(t.audio.playbackRate).toBe(1);
  });

  it('a book without chapters does not start', async () => {
    const t = setup();
    await t.books.playBook({ id: 3, chapters: [] });
    expect(get(t.player.nowPlayingBook)).toBeNull();
  });

  it.each([
    ['a target of 0.4 s is not applied', 0.4, 0, []],
    ['a target within 1.5 s is dropped', 10, 9, []],
    ['a target further away is applied once', 10, 2, [10]],
  ])('%s', async (_, target, at, seeks) => {
    const t = setup();
    await t.books.playBook(perChapter, 0, target);
    t.audio.at(at);
    expect(t.seeks()).toEqual([]);
    (t.audio as { duration: number }).duration = 100;
    t.audio.at(at);
    t.audio.at(at);
    expect(t.seeks()).toEqual(seeks);
  });

  it('an out-of-range chapter of the server is clamped and time updates go on', async () => {
    const t = setup();
    await t.books.playBook({ ...perChapter, progress_chapter: 12 });
    expect(get(t.player.bookChapterIdx)).toBe(3);
    expect(() => t.audio.at(3)).not.toThrow();
    expect(get(t.player.durationSec)).toBe(600);
  });

  it.each([
    ['previous 2 s into chapter 3', 3, 2, 'previous', 2, 'b/2/2'],
    ['previous 10 s into chapter 3', 3, 10, 'previous', 3, 'seek 0'],
    ['previous 4 s into chapter 0', 0, 4, 'previous', 0, 'seek 0'],
    ['previous 2 s into chapter 0', 0, 2, 'previous', 0, 'nothing'],
    ['next in chapter 0', 0, 2, 'next', 1, 'b/2/1'],
    ['next in the last chapter', 3, 2, 'next', 3, 'nothing'],
  ])('%s', async (_, c, pos, action, chapterAfter, effect) => {
    const t = setup();
    await t.books.playBook(perChapter, c, 0);
    t.audio.at(pos);
    t.audio.log.length = 0;
    if (action === 'next') await t.player.next();
    else await t.player.previous();
    await flush();
    expect(get(t.player.bookChapterIdx)).toBe(chapterAfter);
    const did = t.loads().length ? t.loads()[0] : t.seeks().length ? `seek ${t.seeks()[0]}` : t.audio.src !== 'b/2/' + c ? t.audio.src : 'nothing';
    expect(did).toBe(effect);
  });

  it('a chapter jump in a single-file book seeks to its start and saves at once', async () => {
    const t = setup();
    await t.books.playBook(singleFile, 0, 0);
    await t.books.bookJumpToChapter(1);
    await t.books.bookJumpToChapter(3);
    await flush();
    expect(t.seeks()).toEqual([600]);
    expect(t.saves).toEqual([[1, 1, 0]]);
  });

  it('the book follows the stream position across chapters in a single-file book', async () => {
    const t = setup();
    await t.books.playBook(singleFile, 0, 0);
    t.audio.at(1499.99);
    expect([get(t.player.bookChapterIdx), Math.round(get(t.player.positionSec) * 100) / 100]).toEqual([2, 0]);
  });
});

describe('progress saves', () => {
  it('at most one every 10 s, forced ones excepted', async () => {
    const t = setup();
    await t.books.playBook(perChapter, 1, 0);
    t.audio.at(1);
    t.audio.at(2);
    vi.advanceTimersByTime(9_999);
    t.audio.at(3);
    t.audio.emit('pause');
    await flush();
    vi.advanceTimersByTime(10_000);
    t.audio.at(13);
    await flush();
    expect(t.saves).toEqual([
      [2, 1, 1],
      [2, 1, 3],
      [2, 1, 13],
    ]);
  });

  it('go out one at a time; the newest waiting one replaces older ones', async () => {
    const answers: (() => void)[] = [];
    const sent: number[] = [];
    const t = setup({ progress: (_id, _c, p) => new Promise<unknown>((ok) => (sent.push(p), answers.push(() => ok(undefined)))) });
    await t.books.playBook(perChapter, 0, 0);
    for (const p of [1, 2, 3]) {
      t.audio.at(p);
      t.books.saveBookProgress(true);
    }
    await flush();
    expect(sent).toEqual([1]);
    answers[0]();
    await flush();
    expect(sent).toEqual([1, 3]);
  });

  it('the end of the last chapter saves and stops; a bookmark waits for its answer', async () => {
    const t = setup();
    await t.books.playBook(perChapter, 3, 0);
    t.audio.at(7);
    t.audio.emit('ended');
    await flush();
    expect(get(t.player.playing)).toBe(false);
    expect(t.saves.at(-1)).toEqual([2, 3, 7]);
    await t.books.bookAddBookmark();
    expect(t.marks).toEqual([[2, 3, 7, null]]);
  });
});

describe('resuming in the desktop program', () => {
  it('sends the seek on polls that are not loading, once a second and five times at most, and saves only once it landed', async () => {
    const t = setup({ desktop: true });
    await t.books.playBook(singleFile);
    expect(t.loads()).toEqual(['b/1/0']);
    t.audio.st.loading = true;
    t.audio.at(0);
    expect(t.seeks()).toEqual([]);
    t.audio.st.loading = false;
    t.audio.at(0.3);
    t.audio.at(0.6);
    expect(t.seeks()).toEqual([1530]);
    vi.advanceTimersByTime(1000);
    t.audio.at(0.9);
    expect(t.seeks()).toEqual([1530, 1530]);
    t.audio.emit('pause');
    await flush();
    expect(t.saves).toEqual([]);
    vi.advanceTimersByTime(1000);
    t.audio.at(1529.4);
    vi.advanceTimersByTime(10_000);
    t.audio.at(1531);
    await flush();
    expect(t.seeks()).toEqual([1530, 1530]);
    expect(t.saves.map(([id, c, p]) => [id, c, Math.round(p)])).toEqual([
      [1, 2, 29],
      [1, 2, 31],
    ]);
  });

  it('gives up after five seeks', async () => {
    const t = setup({ desktop: true });
    await t.books.playBook(singleFile);
    for (let i = 0; i < 8; i++) {
      t.audio.at(0);
      vi.advanceTimersByTime(1000);
    }
    expect(t.seeks()).toEqual([1530, 1530, 1530, 1530, 1530]);
    await flush();
    expect(t.saves).toEqual([[1, 0, 0]]);
  });

  it('keeps the reading speed, and sets it on the book that plays', async () => {
    const t = setup();
    await t.books.playBook(perChapter);
    t.books.bookSpeed.set(1.5);
    expect([t.storage.getItem('nuvex.bookSpeed'), t.audio.playbackRate]).toEqual(['1.5', 1.5]);
  });
});
