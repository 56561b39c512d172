import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { createNavigation } from './nav';

describe('navigation', () => {
  it('pushes the current view only when the new one differs', () => {
    const n = createNavigation();
    n.go({ kind: 'home' });
    expect(get(n.canGoBack)).toBe(false);
    n.go({ kind: 'album', albumArtist: 'A', album: 'B' });
    n.go({ kind: 'album', albumArtist: 'A', album: 'B' });
    expect(get(n.backStack)).toEqual([{ kind: 'home' }]);
    n.back();
    expect(get(n.view)).toEqual({ kind: 'home' });
    expect(get(n.canGoBack)).toBe(false);
  });

  it('keeps at most 50 entries, dropping the oldest', () => {
    const n = createNavigation();
    for (let i = 0; i < 51; i++) n.go({ kind: 'artist', name: `a${i}` });
    const stack = get(n.backStack);
    expect(stack).toHaveLength(50);
    expect(stack[0]).toEqual({ kind: 'artist', name: 'a0' });
    n.go({ kind: 'settings' });
    expect(get(n.backStack)[0]).toEqual({ kind: 'artist', name: 'a1' });
  });

  it('back on an empty stack changes nothing', () => {
    const n = createNavigation({ kind: 'settings' });
    n.back();
    expect(get(n.view)).toEqual({ kind: 'settings' });
  });
});
