import { derived, get, writable } from 'svelte/store';

export type ViewDescriptor = { kind: string; [field: string]: unknown };

const BACK_LIMIT = 50;

/** The current view with a bounded back stack; descriptors are compared as JSON text. */
export function createNavigation(initial: ViewDescriptor = { kind: 'home' }) {
  const view = writable<ViewDescriptor>(initial);
  const stack = writable<ViewDescriptor[]>([]);
  const canGoBack = derived(stack, (s) => s.length > 0);

  function go(next: ViewDescriptor): void {
    const current = get(view);
    if (JSON.stringify(current) !== JSON.stringify(next)) stack.update((s) => [...s, current].slice(-BACK_LIMIT));
    view.set(next);
  }

  function back(): void {
    const s = get(stack);
    if (s.length === 0) return;
    stack.set(s.slice(0, -1));
    view.set(s[s.length - 1]);
  }

  return { view, canGoBack, go, back, backStack: { subscribe: stack.subscribe } };
}
