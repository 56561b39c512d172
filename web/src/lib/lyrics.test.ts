import { describe, expect, it } from 'vitest';
import {
  LOAD_FAILED, NOT_FOUND, clockStep, currentLine, lineProgress, lyricPosition, lyricsContent, offsetLabel, parseLrc, readOffset, stepOffset, wordPosition,
} from './lyrics';

describe('LRC parsing', () => {
  it('reads timed lines in file order, drops the rest, reads only the first tag', () => {
    const lines = parseLrc('[ar:Someone]\n [00:10.5] hello  big world \n\nno time here\n[01:00.00]\n[00:05][00:50]twice\n');
    expect(lines.map((l) => [l.t, l.words, l.end])).toEqual([
      [10.5, ['hello', 'big', 'world'], 60],
      [60, ['♪'], 5],
      [5, ['[00:50]twice'], 10],
    ]);
    expect(lines[0].weights).toEqual([6 / 16, 4 / 16, 6 / 16]);
  });

  it.each([
    ['found false', { found: false }, [], NOT_FOUND],
    ['synced lines', { found: true, synced: '[00:01]a', plain: 'a' }, [1], ''],
    ['an empty synced text falls back to plain', { found: true, synced: '', plain: 'words' }, [], 'words'],
    ['neither: the pane shows "Loading…"', { found: true, synced: null, plain: null }, [], ''],
  ])('%s', (_n, reply, times, text) => {
    const c = lyricsContent(reply);
    expect([c.lines.map((l) => l.t), c.text]).toEqual([times, text]);
  });
  it('the failure text', () => expect(LOAD_FAILED).toBe("Couldn't load lyrics."));
});

describe('line and word position', () => {
  const lines = parseLrc('[00:10.00]first line\n[01:00.00]ab abcd\n[01:00.20]short');
  it.each([
    ['before the first line', 5, -1],
    ['a line at 1:00 becomes current at 59.65 with no offset', 59.65, 1],
    ['not yet at 59.64', 59.64, 0],
  ])('%s', (_n, displayed, line) => expect(lyricPosition(lines, displayed, 0).line).toBe(line));

  it('two words of 2 and 4 letters at progress 0.5 give word position 1.2', () => {
    const [, two] = parseLrc('[00:00]x\n[00:01]ab abcd');
    expect(wordPosition(two, 0.5)).toBeCloseTo(1.2, 10);
    expect(wordPosition(two, 0)).toBe(0);
    expect(wordPosition(two, 1)).toBe(2);
  });

  it.each([
    ['the last line ends 5 s after its start', '[00:10]a', 0, 12.5, 0.5],
    ['a line shorter than 0.5 s is timed as 0.5 s', '[00:10]a\n[00:10.2]b', 0, 10.25, 0.5],
  ])('%s', (_n, lrc, i, s, r) => expect(lineProgress(parseLrc(lrc)[i], s)).toBeCloseTo(r, 10));

  it('an offset of +0.3 shows lines 0.3 s earlier', () => {
    expect(lyricPosition(lines, 59.35, 0.3).line).toBe(1);
    expect(currentLine(lines, 59.99)).toBe(0);
  });
});

describe('the lyrics clock', () => {
  it.each([
    ['a report 0.5 s behind is absorbed', 20, 19.5, 20],
    ['a seek 10 s back is followed', 20, 10, 10],
    ['a jump back of 1.3 s is followed', 20, 18.7, 18.7],
    ['forward moves are followed', 20, 20.016, 20.016],
  ])('%s', (_n, displayed, candidate, shown) => expect(clockStep(displayed, candidate)).toBe(shown));
});

describe('the offset', () => {
  const press = (from: number, delta: number, times: number) => {
    let o = from;
    for (let i = 0; i < times; i++) o = stepOffset(o, delta);
    return o;
  };
  it.each([
    ['"+" three times', press(0, 0.1, 3), '+0.3s'],
    ['"−" twice from 0', press(0, -0.1, 2), '-0.2s'],
    ['back to 0', press(0.1, -0.1, 1), 'sync'],
    ['"+" thirty times', press(0, 0.1, 30), '+3.0s'],
  ])('%s reads %s', (_n, offset, label) => expect(offsetLabel(offset)).toBe(label));

  it.each([
    ['0.3', 0.3],
    ['-1.2', -1.2],
    [null, 0],
    ['abc', 0],
    ['NaN', 0],
    ['Infinity', 0],
  ])('a stored %j reads as %d', (stored, offset) => expect(readOffset(stored)).toBe(offset));
});
