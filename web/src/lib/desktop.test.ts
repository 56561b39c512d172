import { describe, expect, it } from 'vitest';
import { baseFor, isDesktopBase } from './desktop';

describe('API base', () => {
  it.each([
    [{ protocol: 'nuvex:', desktopMarker: undefined }, 'http://127.0.0.1:17600'],
    [{ protocol: 'https:', desktopMarker: Object.freeze({}) }, 'http://127.0.0.1:17600'],
    [{ protocol: 'https:', desktopMarker: undefined }, '/api'],
    [{ protocol: 'nuvex', desktopMarker: undefined }, '/api'],
  ])('%o → %s', (markers, base) => {
    expect(baseFor(markers)).toBe(base);
    expect(isDesktopBase(base)).toBe(base !== '/api');
  });
});
