// Time-synchronised lyrics: LRC parsing, the smoothed clock, the current line and word, the offset.

export interface LyricLine {
  t: number;
  end: number;
  words: string[];
  weights: number[];
}

export const LEAD_SEC = 0.35;
export const LAST_LINE_SEC = 5;
export const MIN_LINE_SEC = 0.5;
export const ABSORBED_BACK_SEC = 1.2;
export const NOT_FOUND = 'No lyrics found for this song.';
export const LOAD_FAILED = "Couldn't load lyrics.";

const TAG = /^\[(\d+):(\d+(?:\.\d+)?)\](.*)$/;

/** Lines in file order; a line without a leading time tag is dropped, and only the first tag is read. */
export function parseLrc(synced: string): LyricLine[] {
  const timed: { t: number; text: string }[] = [];
  for (const raw of synced.split('\n')) {
    const m = TAG.exec(raw.trim());
    if (m) timed.push({ t: Number(m[1]) * 60 + Number(m[2]), text: m[3].trim() });
  }
  return timed.map(({ t, text }, i) => {
    const words = text ? text.split(/\s+/) : ['♪'];
    const total = words.reduce((sum, w) => sum + w.length + 1, 0);
    return { t, end: i + 1 < timed.length ? timed[i + 1].t : t + LAST_LINE_SEC, words, weights: words.map((w) => (w.length + 1) / total) };
  });
}

/** What the pane shows for a lyrics reply: lines, or a text. */
export function lyricsContent(reply: unknown): { lines: LyricLine[]; text: string } {
  const r = (reply ?? {}) as { found?: unknown; synced?: unknown; plain?: unknown };
  if (r.found === false) return { lines: [], text: NOT_FOUND };
  if (typeof r.synced === 'string' && r.synced !== '') return { lines: parseLrc(r.synced), text: '' };
  return { lines: [], text: typeof r.plain === 'string' ? r.plain : '' };
}

/** The displayed time: small steps back (a late position report) are absorbed, a real jump back is followed. */
export function clockStep(displayed: number, candidate: number): number {
  return candidate < displayed && displayed - candidate < ABSORBED_BACK_SEC ? displayed : candidate;
}

/** Index of the last line in file order that has begun at lyric time s; -1 before the first. */
export function currentLine(lines: readonly LyricLine[], s: number): number {
  let at = -1;
  lines.forEach((l, i) => {
    if (l.t <= s) at = i;
  });
  return at;
}

export function lineProgress(line: LyricLine, s: number): number {
  return Math.min(1, Math.max(0, (s - line.t) / Math.max(MIN_LINE_SEC, line.end - line.t)));
}

/** From 0 to the word count; each word takes a share of the line's time by its length plus one. */
export function wordPosition(line: LyricLine, r: number): number {
  let sum = 0;
  for (let n = 0; n < line.words.length; n++) {
    sum += line.weights[n];
    if (r < sum) return n + (1 - (sum - r) / line.weights[n]);
  }
  return line.words.length;
}

/** The line and the word being sung at a displayed time with the user's offset. */
export function lyricPosition(lines: readonly LyricLine[], displayed: number, offset: number): { line: number; word: number } {
  const s = displayed + LEAD_SEC + offset;
  const line = currentLine(lines, s);
  return { line, word: line < 0 ? 0 : wordPosition(lines[line], lineProgress(lines[line], s)) };
}

/** A stored offset; anything that is not a number reads as 0. */
export function readOffset(stored: string | null): number {
  const v = Number(stored ?? '0');
  return Number.isFinite(v) ? Math.round(v * 10) / 10 : 0;
}

export function stepOffset(offset: number, delta: number): number {
  return Math.round((offset + delta) * 10) / 10;
}

export function offsetLabel(offset: number): string {
  if (offset === 0) return 'sync';
  return `${offset > 0 ? '+' : ''}${offset.toFixed(1)}s`;
}
