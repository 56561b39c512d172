// Which rows of a long list of equal-height rows are near the visible part of its scroller.

export const OVERSCAN_ROWS = 6;

export interface RowRange {
  start: number;
  end: number; // exclusive
}

/**
 * `offset` is how far the list's top lies above the scroller's visible top (negative while the
 * list starts lower down); rows within `overscan` rows of the visible part are kept.
 */
export function windowRange(offset: number, viewport: number, rowHeight: number, rows: number, overscan = OVERSCAN_ROWS): RowRange {
  if (rows <= 0) return { start: 0, end: 0 };
  const h = rowHeight > 0 ? rowHeight : 1;
  const first = Math.floor(Math.max(0, offset) / h);
  const last = Math.ceil(Math.max(0, offset + Math.max(0, viewport)) / h);
  return { start: Math.max(0, Math.min(rows, first - overscan)), end: Math.max(0, Math.min(rows, last + overscan)) };
}

/** Columns of an auto-filled grid: as many of at least `min` pixels as fit with `gap` between them. */
export function columnsFor(width: number, min: number, gap: number): number {
  if (!(min > 0) || !(width > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}
