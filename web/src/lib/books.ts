// The audiobook player: two stream layouts, resuming, chapters, progress saves one at a time,
// bookmarks and the reading speed; and the small derivations the book pages show.
import { get, writable } from 'svelte/store';
import type { ApiClient, Json } from './api';
import type { AudioLike, EngineStatus } from './audio';
import type { Playback } from './playback';
import { KEYS, type KeyValue } from './storage';

export interface Chapter {
  idx: number;
  title?: string | null;
  start_sec: number;
  duration_sec: number;
}

export interface Book {
  id: number;
  title?: string;
  authors?: string;
  narrators?: string;
  series_name?: string | null;
  series_position?: string | number | null;
  cover_url?: string | null;
  description?: string | null;
  progress_chapter?: number | null;
  progress_position?: number | null;
  chapters?: Chapter[];
  bookmarks?: { id: number; chapter_idx: number; position_sec: number; note?: string | null }[];
  [field: string]: unknown;
}

export const SPEEDS = [0.8, 1, 1.25, 1.5, 1.75, 2, 2.5, 3];
export const SAVE_EVERY_MS = 10_000;
export const LIST_EVERY_MS = 2000;
const SEEK_MIN_SEC = 0.5;
const SEEK_NEAR_SEC = 1.5;
const SEEK_RETRY_MS = 1000;
const SEEK_TRIES = 5;
const RESTART_AFTER_SEC = 3;

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);
export const chaptersOf = (b: Book) => b.chapters ?? [];
export const isSingleFile = (b: Book) => chaptersOf(b).some((c) => num(c.start_sec) > 0);

/** A chapter index from the server, brought inside the book's chapters. */
export function clampChapter(b: Book, i: unknown): number {
  const n = chaptersOf(b).length;
  return Math.max(0, Math.min(n - 1, Math.floor(num(i))));
}

/** The chapter playing at a stream position of a single-file book (0.01 s early counts). */
export function chapterAt(chapters: Chapter[], p: number): number {
  let at = 0;
  for (let i = 0; i < chapters.length; i++) {
    if (num(chapters[i].start_sec) > p + 0.01) break;
    at = i;
  }
  return at;
}

/** Where playBook starts: the chapter, the stream to load and the position in that stream. */
export function resumeTarget(b: Book, chapter?: number, pos?: number): { chapter: number; stream: number; target: number } {
  const c = clampChapter(b, chapter ?? b.progress_chapter ?? 0);
  const p = num(pos ?? (chapter === undefined ? b.progress_position : 0));
  return isSingleFile(b) ? { chapter: c, stream: 0, target: num(chaptersOf(b)[c]?.start_sec) + p } : { chapter: c, stream: c, target: p };
}

export function bookTime(sec: number): string {
  const s = Math.max(0, Math.floor(num(sec)));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** The book page offers "Resume" past chapter 0 or 5 s into it. */
export const hasProgress = (b: Book) => num(b.progress_chapter) > 0 || num(b.progress_position) > 5;
/** Cards mark any saved position. */
export const hasSaved = (b: Book) => num(b.progress_chapter) !== 0 || num(b.progress_position) !== 0;
export const authorOf = (b: Book) => b.authors?.trim() || 'Unknown Author';
export const bookCount = (n: number) => `${n} book${n === 1 ? '' : 's'}`;
const byText = (a: string, b: string) => a.localeCompare(b);

export function authorCards(list: Book[]): { name: string; cover: string | null; count: number }[] {
  const map = new Map<string, { name: string; cover: string | null; count: number }>();
  for (const b of list) {
    const name = authorOf(b);
    const e = map.get(name) ?? { name, cover: null, count: 0 };
    e.count += 1;
    e.cover ??= b.cover_url || null;
    map.set(name, e);
  }
  return [...map.values()].sort((a, b) => byText(a.name, b.name));
}

/** An author's books: one section per series in name order, books by their place; then the rest by title. */
export function authorSections(list: Book[], author: string) {
  const own = list.filter((b) => authorOf(b) === author);
  const series = new Map<string, Book[]>();
  const rest: Book[] = [];
  for (const b of own) {
    if (b.series_name) series.set(b.series_name, [...(series.get(b.series_name) ?? []), b]);
    else rest.push(b);
  }
  const sections = [...series]
    .sort(([a], [b]) => byText(a, b))
    .map(([name, books]) => ({ name, books: books.sort((a, b) => num(a.series_position) - num(b.series_position)) }));
  return { own, sections, rest: rest.sort((a, b) => byText(a.title ?? '', b.title ?? '')) };
}

/** A card's line: its place in the series and whether it has a saved position. */
export const cardLine = (b: Book) =>
  [b.series_name && b.series_position != null && b.series_position !== '' ? `Book ${b.series_position}` : '', hasSaved(b) ? 'resume' : '']
    .filter(Boolean)
    .join(' · ');

/** The list fetch runs when the dirty counter moved, or when the last fetch is 2 s old. */
export const listDue = (dirty: number, lastDirty: number, lastAt: number | null, now: number) =>
  dirty !== lastDirty || lastAt === null || now - lastAt >= LIST_EVERY_MS;

type BookApi = Pick<ApiClient['api'], 'bookProgress' | 'addBookmark' | 'bookLibrary'>;

export interface BookDeps {
  audio: AudioLike;
  player: Playback;
  api: BookApi;
  chapterStreamUrl(bookId: unknown, chapter: number): string;
  storage: KeyValue;
  desktop: boolean;
  now?: () => number;
}

export function createBooks(deps: BookDeps) {
  const { audio, player, api, storage } = deps;
  const now = deps.now ?? Date.now;
  const { nowPlayingBook, bookChapterIdx, positionSec, durationSec, playing } = player;
  const stored = Number(storage.getItem(KEYS.bookSpeed));
  const bookSpeed = writable(SPEEDS.includes(stored) ? stored : 1);
  const bookLibraryDirty = writable(0);
  const bookList = writable<Book[]>([]);

  let singleFile = false;
  let pendingSeek: number | null = null;
  let seekTries = 0;
  let seekSentAt = 0;
  let lastSave = 0;

  const book = () => get(nowPlayingBook) as Book | null;
  const chapter = (b: Book) => chaptersOf(b)[get(bookChapterIdx)];
  const setRate = (r: number) => {
    try {
      audio.playbackRate = r;
    } catch {
      // an element that refuses a rate plays at its own
    }
  };
  const position = () => {
    const t = audio.currentTime;
    return typeof t === 'number' && Number.isFinite(t) ? t : 0;
  };
  const withinChapter = (b: Book) => (singleFile ? Math.max(0, position() - num(chapter(b)?.start_sec)) : position());

  bookSpeed.subscribe((v) => {
    storage.setItem(KEYS.bookSpeed, String(v));
    if (book()) setRate(v);
  });

  // Progress saves go out one at a time; a newer position for a book replaces its waiting one.
  const waiting = new Map<number, [number, number]>();
  let sending = false;
  async function pump(): Promise<void> {
    if (sending) return;
    sending = true;
    for (const [id, [c, p]] of waiting) {
      waiting.delete(id);
      await api.bookProgress(id, c, p).catch(() => {});
    }
    sending = false;
    if (waiting.size) void pump();
  }

  function saveBookProgress(force = false): void {
    const b = book();
    // While the resume seek has not landed, the position says nothing about where the listener is.
    if (!b || pendingSeek !== null) return;
    if (!force && now() - lastSave < SAVE_EVERY_MS) return;
    lastSave = now();
    waiting.set(b.id, [get(bookChapterIdx), withinChapter(b)]);
    void pump();
  }

  async function loadBookStream(url: string, target: number): Promise<void> {
    pendingSeek = target > SEEK_MIN_SEC ? target : null;
    seekTries = 0;
    seekSentAt = 0;
    if (audio.loadTrack) audio.loadTrack(url, 0, 0);
    else audio.src = url;
    setRate(get(bookSpeed));
    await audio.play().catch(() => {});
  }

  async function playBook(detail: Book, chapterIdx?: number, pos?: number): Promise<void> {
    if (chaptersOf(detail).length === 0) return;
    if (get(player.nowPlaying)) player.reportPlayEvent('skip');
    player.nowPlaying.set(null);
    player.queue.set([]);
    nowPlayingBook.set(detail);
    singleFile = isSingleFile(detail);
    const t = resumeTarget(detail, chapterIdx, pos);
    bookChapterIdx.set(t.chapter);
    positionSec.set(num(pos ?? (chapterIdx === undefined ? detail.progress_position : 0)));
    await loadBookStream(deps.chapterStreamUrl(detail.id, t.stream), t.target);
  }

  function stopBook(): void {
    if (!book()) return;
    audio.pause();
    if (!deps.desktop) {
      try {
        const el = audio as unknown as HTMLMediaElement;
        el.removeAttribute('src');
        el.load();
      } catch {
        // nothing stays loaded either way
      }
    }
    pendingSeek = null;
    playing.set(false);
    nowPlayingBook.set(null);
  }

  async function bookJumpToChapter(i: number): Promise<void> {
    const b = book();
    if (!b || i < 0 || i >= chaptersOf(b).length) return;
    bookChapterIdx.set(i);
    if (singleFile) {
      pendingSeek = null;
      audio.currentTime = num(chaptersOf(b)[i].start_sec);
      positionSec.set(0);
    } else {
      await loadBookStream(deps.chapterStreamUrl(b.id, i), 0);
    }
    saveBookProgress(true);
  }

  function bookSeekWithinChapter(s: number): void {
    const b = book();
    if (!b) return;
    pendingSeek = null;
    audio.currentTime = singleFile ? num(chapter(b)?.start_sec) + s : s;
  }

  function bookAddBookmark(): Promise<unknown> {
    const b = book();
    if (!b) return Promise.resolve();
    return api.addBookmark(b.id, get(bookChapterIdx), withinChapter(b), null).catch(() => {});
  }

  /** Applies a resume seek once the stream can take it; true while it is still pending. */
  function applyPendingSeek(): boolean {
    if (pendingSeek === null) return false;
    const target = pendingSeek;
    const near = Math.abs(position() - target) <= SEEK_NEAR_SEC;
    if (!deps.desktop) {
      if (!(audio.duration > 0)) return true;
      if (!near) audio.currentTime = target;
      pendingSeek = null;
      return false;
    }
    // The engine reports the duration it was given (0 for books), so its polled status tells when
    // the stream is open; a seek is sent at most once a second until the position stands there.
    const st = (audio as { st?: EngineStatus }).st;
    if (st?.loading || now() - seekSentAt < SEEK_RETRY_MS) return true;
    if ((seekTries > 0 && near) || seekTries >= SEEK_TRIES) {
      pendingSeek = null;
      return false;
    }
    audio.currentTime = target;
    seekTries += 1;
    seekSentAt = now();
    return true;
  }

  function onTimeUpdate(): void {
    const b = book();
    if (!b || applyPendingSeek()) return;
    if (singleFile) {
      const c = chapterAt(chaptersOf(b), position());
      if (c !== get(bookChapterIdx)) bookChapterIdx.set(c);
    }
    positionSec.set(withinChapter(b));
    const d = audio.duration;
    durationSec.set(num(chapter(b)?.duration_sec) || (Number.isFinite(d) && d > 0 ? d : 0));
    saveBookProgress();
  }

  function onEnded(): void {
    const b = book();
    if (!b) return;
    saveBookProgress(true);
    const next = get(bookChapterIdx) + 1;
    if (!singleFile && next < chaptersOf(b).length) void bookJumpToChapter(next);
    else playing.set(false);
  }

  player.hooks.book = {
    timeupdate: onTimeUpdate,
    pause: () => saveBookProgress(true),
    ended: onEnded,
    next: () => void bookJumpToChapter(get(bookChapterIdx) + 1),
    previous: (pos) => (pos > RESTART_AFTER_SEC ? bookSeekWithinChapter(0) : void bookJumpToChapter(get(bookChapterIdx) - 1)),
    seek: bookSeekWithinChapter,
  };

  // The book list behind the Audiobooks tab and the author pages.
  let listDirty = get(bookLibraryDirty);
  let listAt: number | null = null;
  async function loadBookList(dirty = get(bookLibraryDirty)): Promise<void> {
    if (!listDue(dirty, listDirty, listAt, now())) return;
    listDirty = dirty;
    listAt = now();
    const reply: Json = await api.bookLibrary().catch(() => null);
    if (Array.isArray(reply)) bookList.set(reply);
  }

  return {
    bookSpeed,
    bookLibraryDirty,
    bookList,
    playBook,
    stopBook,
    bookJumpToChapter,
    bookAddBookmark,
    saveBookProgress,
    loadBookList,
  };
}

export type Books = ReturnType<typeof createBooks>;
