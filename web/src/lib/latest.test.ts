import { describe, expect, it } from 'vitest';
import { latest } from './latest';

describe('latest request wins', () => {
  it.each([
    ['the only request, key still shown', [['begin', 'A']], 'A', [true]],
    ['a later request for the same view', [['begin', 'A'], ['begin', 'B']], 'B', [false, true]],
    ['the key shown has changed since', [['begin', 'A']], 'B', [false]],
    ['a later request for the same key', [['begin', 'A'], ['begin', 'A']], 'A', [false, true]],
    ['a local edit after the request', [['begin', 'A'], ['drop']], 'A', [false]],
    ['a request after the local edit', [['drop'], ['begin', 'A']], 'A', [true]],
  ] as const)('%s', (_name, steps, shownAtReply, expected) => {
    let shown = 'A';
    const l = latest(() => shown);
    const checks: (() => boolean)[] = [];
    for (const step of steps) {
      if (step[0] === 'begin') {
        shown = step[1];
        checks.push(l.begin(step[1]));
      } else l.drop();
    }
    shown = shownAtReply;
    expect(checks.map((c) => c())).toEqual(expected);
  });
});
