// Which rows of a long list of equal-height rows are near the visible part of its scroller.

// About six track rows, but only a row or two of cards: each drawn row costs, however tall.
export const OVERSCAN_PX = 320;

export interface RowRange {
  start: number;
  end: number; // exclusive
}

/**
 * `offset` is how far the list's top lies above the scroller's visible top (negative while the
 * list starts lower down); rows within `overscan` pixels of the visible part are kept.
 */
export function windowRange(offset: number, viewport: number, rowHeight: number, rows: number, overscan = OVERSCAN_PX): RowRange {
  if (rows <= 0) return { start: 0, end: 0 };
  const h = rowHeight > 0 ? rowHeight : 1;
  const first = Math.floor(Math.max(0, offset - overscan) / h);
  // Once scrolled into the list, always as many rows: a scroll then changes which, never how many.
  const last = first > 0 ? first + Math.ceil((Math.max(0, viewport) + 2 * overscan) / h) + 1 : Math.ceil(Math.max(0, offset + Math.max(0, viewport) + overscan) / h);
  return { start: Math.min(rows, first), end: Math.min(rows, last) };
}

/**
 * Keys for the rows `start` to `end - 1`: a row still there keeps its key, and a row coming in
 * takes one a row gone out has left (else the least unused), so that its drawn row is reused.
 */
export function rowKeys(prev: ReadonlyMap<number, number>, start: number, end: number): Map<number, number> {
  const next = new Map<number, number>();
  const left: number[] = [];
  for (const [i, k] of prev) {
    if (i >= start && i < end) next.set(i, k);
    else left.push(k);
  }
  const used = new Set(next.values());
  let unused = 0;
  for (let i = start; i < end; i++) {
    if (next.has(i)) continue;
    let k = left.pop();
    if (k === undefined) {
      while (used.has(unused)) unused++;
      k = unused;
    }
    used.add(k);
    next.set(i, k);
  }
  return next;
}

/** Columns of an auto-filled grid: as many of at least `min` pixels as fit with `gap` between them. */
export function columnsFor(width: number, min: number, gap: number): number {
  if (!(min > 0) || !(width > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

/** One line of a windowed page of card sections: a heading, or a row of up to `cols` cards. */
export type SectionLine<T> = { key: string; head: string; cards?: undefined } | { key: string; head?: undefined; cards: T[] };

/** Sections as lines: each heading, then its cards in rows of `cols`. */
export function sectionLines<T>(sections: { name: string; items: T[] }[], cols: number): SectionLine<T>[] {
  const lines: SectionLine<T>[] = [];
  const n = Math.max(1, cols);
  sections.forEach(({ name, items }, s) => {
    lines.push({ key: `${s}`, head: name });
    for (let i = 0; i < items.length; i += n) lines.push({ key: `${s}.${i}`, cards: items.slice(i, i + n) });
  });
  return lines;
}

/** Where each line starts, headings `headHeight` and card rows `rowHeight` tall; last, where they end. */
export function lineTops(lines: SectionLine<unknown>[], headHeight: number, rowHeight: number): number[] {
  const tops = [0];
  for (const l of lines) tops.push(tops[tops.length - 1] + (l.cards ? rowHeight : headHeight));
  return tops;
}

/** The lines (by `lineTops`) within `overscan` pixels of the visible part; `offset` as in `windowRange`. */
export function linesInView(tops: number[], offset: number, viewport: number, overscan: number): RowRange {
  const lines = tops.length - 1;
  const from = offset - overscan;
  const to = offset + Math.max(0, viewport) + overscan;
  let start = 0;
  while (start < lines && tops[start + 1] <= from) start++;
  let end = start;
  while (end < lines && tops[end] < to) end++;
  return { start, end };
}

// While a list scrolls, images of rows passing through are not fetched: only those still there once
// it has stopped for a moment.
export const SETTLE_MS = 120;
let settling: ReturnType<typeof setTimeout> | undefined;
let waiting: (() => void)[] = [];

/** Notes a scroll: what waits for the scrolling to settle waits another `SETTLE_MS`. */
export function noteScroll(): void {
  clearTimeout(settling);
  settling = setTimeout(() => {
    settling = undefined;
    const run = waiting;
    waiting = [];
    run.forEach((fn) => fn());
  }, SETTLE_MS);
}

/** Runs `fn` now when nothing scrolls, else once the scrolling has settled. */
export function whenSettled(fn: () => void): void {
  if (settling === undefined) fn();
  else waiting.push(fn);
}

/** The nearest ancestor that scrolls, else the document's. */
function scrollerOf(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return document.documentElement;
}

/**
 * For an element attachment: calls `update` with how far `host`'s top lies above its scroller's visible
 * top, the visible height, the host's width and its first child (the drawn part): now, on every
 * scroll, and whenever the scroller or that child changes size.
 */
export function followScroll(host: HTMLElement, update: (offset: number, viewport: number, width: number, inner: HTMLElement) => void) {
  const scroller = scrollerOf(host);
  const inner = host.firstElementChild as HTMLElement;
  const tell = () => update(scroller.getBoundingClientRect().top - host.getBoundingClientRect().top, scroller.clientHeight, host.clientWidth, inner);
  const scrolled = () => {
    noteScroll();
    tell();
  };
  tell();
  scroller.addEventListener('scroll', scrolled, { passive: true });
  const resize = new ResizeObserver(tell);
  resize.observe(scroller);
  resize.observe(inner);
  return () => {
    scroller.removeEventListener('scroll', scrolled);
    resize.disconnect();
  };
}
