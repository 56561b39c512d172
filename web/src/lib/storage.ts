// Every value kept between runs lives in local storage under "nuvex.".
export const KEYS = {
  token: 'nuvex.token',
  installId: 'nuvex.installId',
  accent: 'nuvex.accent',
  notifyPopups: 'nuvex.notifyPopups',
  notifyClickable: 'nuvex.notifyClickable',
  volume: 'nuvex.volume',
  visualizer: 'nuvex.visualizer',
  vizmode: 'nuvex.vizmode',
  lyricoffset: 'nuvex.lyricoffset',
  bookSpeed: 'nuvex.bookSpeed',
  tabOrder: 'nuvex.tabOrder',
} as const;

export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** An in-memory store with the local-storage shape, for tests and for pages without storage. */
export function memoryStorage(initial: Record<string, string> = {}): KeyValue {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

let fallback: KeyValue | null = null;

/** The page's local storage; a private memory store when it is missing or refuses access. */
export function storage(): KeyValue {
  try {
    const ls = (globalThis as { localStorage?: KeyValue }).localStorage;
    if (ls) return ls;
  } catch {
    // access can throw in locked-down contexts
  }
  return (fallback ??= memoryStorage());
}

export const DEFAULT_ACCENT = '#ffb1cf';

export function storedAccent(kv: KeyValue = storage()): string {
  return kv.getItem(KEYS.accent) ?? DEFAULT_ACCENT;
}

/** Both notification switches are on unless stored as exactly "0". */
export function switchOn(kv: KeyValue, key: string): boolean {
  return kv.getItem(key) !== '0';
}
