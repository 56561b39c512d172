// The desktop shell serves the page under its own "nuvex:" scheme and injects
// window.__NUVEX_DESKTOP__; either marker means the loopback server is our API base.
export const LOOPBACK_BASE = 'http://127.0.0.1:17600';
export const BROWSER_BASE = '/api';

export interface HostMarkers {
  protocol: string;
  desktopMarker: unknown;
}

export function readMarkers(): HostMarkers {
  const g = globalThis as { location?: { protocol?: string }; __NUVEX_DESKTOP__?: unknown };
  return { protocol: g.location?.protocol ?? '', desktopMarker: g.__NUVEX_DESKTOP__ };
}

export function baseFor(markers: HostMarkers): string {
  return markers.protocol === 'nuvex:' || markers.desktopMarker !== undefined ? LOOPBACK_BASE : BROWSER_BASE;
}

export function isDesktopBase(base: string): boolean {
  return base.includes('127.0.0.1');
}
