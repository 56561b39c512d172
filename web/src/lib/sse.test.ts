import { describe, expect, it } from 'vitest';
import { EventStreamParser } from './sse';

describe('EventStreamParser', () => {
  it.each([
    ['two data lines in one block give two events', ['data: {"a":1}\ndata: {"b":2}\n\n'], [{ a: 1 }, { b: 2 }]],
    ['"data:" without the blank gives none', ['data:{"a":1}\n\n'], []],
    ['comments, event and id lines are ignored', [': hi\nevent: x\nid: 3\ndata: 5\n\n'], [5]],
    ['a line that does not parse is skipped', ['data: {oops\ndata: true\n\n'], [true]],
    ['an unfinished block waits for its blank line', ['data: 1\n'], []],
    ['blocks split across chunks', ['data: {"t":', '"x"}\n', '\ndata: 2\n\n'], [{ t: 'x' }, 2]],
    ['CRLF framing never completes a block', ['data: 1\r\n\r\n'], []],
  ])('%s', (_name, chunks, expected) => {
    const p = new EventStreamParser();
    expect(chunks.flatMap((c) => p.push(c))).toEqual(expected);
  });

  it('decodes UTF-8 split inside a character', () => {
    const p = new EventStreamParser();
    const bytes = new TextEncoder().encode('data: "Beyoncé"\n\n');
    const cut = bytes.indexOf(0xc3) + 1;
    expect([...p.push(bytes.slice(0, cut)), ...p.push(bytes.slice(cut))]).toEqual(['Beyoncé']);
  });

  it('drops a runaway block instead of growing without bound', () => {
    const p = new EventStreamParser();
    p.push('x'.repeat((1 << 20) + 1));
    expect(p.push('\n\ndata: 1\n\n')).toEqual([1]);
  });
});
