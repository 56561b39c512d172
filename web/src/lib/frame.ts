import { get, writable } from 'svelte/store';
import type { ApiClient } from './api';
import type { ViewDescriptor } from './nav';
import { KEYS, type KeyValue } from './storage';

export { version as VERSION } from '../../package.json';
export const RETRY_MS = 5000;
export const ENROL_POLL_MS = 3000;
export const REFRESH_MS = 30_000;
export const ACCENT_PALETTE = [
  '#ffb1cf', '#ff6b6b', '#ff9f43', '#ffd93d', '#6bcb77', '#4d96ff', '#9b5de5', '#f15bb5',
  '#ee5253', '#ff9ff3', '#54a0ff', '#00d2d3', '#1dd1a1', '#feca57', '#c8d6e5', '#ee99ac',
];
/** A build may name a shared test token that start-up swaps for a real one; none by default. */
export const TEST_DEVICE_TOKEN: string | null = null;

export const MSG = {
  sessionEnded: 'Your session ended — sign in again.',
  signInAgain: 'Sign in again.',
  badToken: 'Could not connect — check the token.',
  unreachable: "Can't reach the server — try again in a moment.",
  approvedRejected: 'Approved, but the token was rejected.',
  approvedUnreachable: 'Approved — but the server is unreachable. Try again.',
};

export type SignInResult = 'ok' | 'unauthorized' | 'unreachable';
export type EnrolState = 'form' | 'waiting' | 'closed' | 'denied' | 'expired';

export interface StartAddress {
  token: string | null;
  view: string | null;
}

/** Reads "tok" (query, else a "#tok=" fragment) and "view" from the page address. */
export function parseStartAddress(href: string): StartAddress {
  const url = new URL(href);
  let token = url.searchParams.get('tok');
  if (token === null && url.hash.startsWith('#tok=')) {
    try {
      token = decodeURIComponent(url.hash.slice(5));
    } catch {
      token = url.hash.slice(5);
    }
  }
  return { token, view: url.searchParams.get('view') };
}

export function isAccentColour(value: unknown): value is string {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
}

export function installId(kv: KeyValue, random: () => number = Math.random): string {
  let id = kv.getItem(KEYS.installId);
  if (!id) {
    id = Array.from({ length: 4 }, () => Math.floor(random() * 36).toString(36)).join('');
    kv.setItem(KEYS.installId, id);
  }
  return id;
}

export function deviceLabel(platform: string, kv: KeyValue, random?: () => number): string {
  const word = platform.trim().split(/\s+/)[0] || 'Desktop';
  return `Desktop · ${word} · ${installId(kv, random)}`;
}

export function enrolDeviceName(input: string): string {
  return input.trim().slice(0, 60) || 'Desktop';
}

export type DeepLink =
  | { kind: 'go'; view: ViewDescriptor; prefill?: string }
  | { kind: 'playlist'; name: string }
  | { kind: 'fullscreen' }
  | null;

export function deepLinkTarget(value: string | null): DeepLink {
  if (value === null) return null;
  if (value === 'get' || value === 'notifications' || value === 'settings') return { kind: 'go', view: { kind: value } };
  if (value.startsWith('get:')) return { kind: 'go', view: { kind: 'get' }, prefill: value.slice(4) };
  if (['songs', 'albums', 'artists', 'favorites'].includes(value))
    return { kind: 'go', view: { kind: 'library', tab: value[0].toUpperCase() + value.slice(1) } };
  if (value.startsWith('playlist:')) return { kind: 'playlist', name: value.slice(9) };
  if (value.startsWith('album:')) {
    const rest = value.slice(6);
    const cut = rest.indexOf('::');
    const view: ViewDescriptor =
      cut < 0 ? { kind: 'album', albumArtist: rest } : { kind: 'album', albumArtist: rest.slice(0, cut), album: rest.slice(cut + 2) };
    return { kind: 'go', view };
  }
  if (value.startsWith('artist:')) return { kind: 'go', view: { kind: 'artist', name: value.slice(7) } };
  if (value === 'fs') return { kind: 'fullscreen' };
  return null;
}

/** The room a menu keeps from the window's right and bottom edges. */
export interface MenuRoom {
  width: number;
  height: number;
}
export const APP_MENU_ROOM: MenuRoom = { width: 230, height: 330 };
export const TRACK_MENU_ROOM: MenuRoom = { width: 240, height: 170 };
/** Opens at the pointer unless that leaves less than the room; never past the top or left edge. */
export function menuPosition(x: number, y: number, width: number, height: number, room: MenuRoom) {
  return { x: Math.max(0, Math.min(x, width - room.width)), y: Math.max(0, Math.min(y, height - room.height)) };
}

interface EditableTarget {
  tagName?: string;
  type?: string;
  isContentEditable?: boolean;
}
// Sliders, switches and colour pickers are inputs too, but they take no typing.
const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'password', 'email', 'url', 'tel', 'number']);
export function isTextTarget(target: EditableTarget | null | undefined): boolean {
  const tag = target?.tagName?.toUpperCase();
  if (tag === 'INPUT') return TEXT_INPUT_TYPES.has((target?.type ?? '').toLowerCase());
  return tag === 'TEXTAREA' || target?.isContentEditable === true;
}

export type ShortcutAction = 'toggle' | 'next' | 'previous' | null;
export function shortcutFor(key: string, ctrl: boolean, target: EditableTarget | null): ShortcutAction {
  if (isTextTarget(target)) return null;
  if (key === ' ') return 'toggle';
  if (ctrl && key === 'ArrowRight') return 'next';
  if (ctrl && key === 'ArrowLeft') return 'previous';
  return null;
}

export interface FrameDeps {
  client: Pick<ApiClient, 'api' | 'token' | 'setToken' | 'enrollRequest' | 'enrollStatus'>;
  storage: KeyValue;
  platform: string;
  href: string;
  replaceAddress(path: string): void;
  setAccent(colour: string): void;
  onSignedIn(): void; // library, recents, bridge, events, radio
  stopEvents(): void;
  refreshPeriodic(): void; // library, recents, notifications
  refreshNotifications(): void;
  go(view: ViewDescriptor): void;
  setGetPrefill(text: string): void;
  openFullscreenOnFirst(): void;
  testDeviceToken?: string | null;
}

export function createFrame(deps: FrameDeps) {
  const { client, storage: kv } = deps;
  const started = writable(false);
  const signedIn = writable(false);
  const unreachable = writable(false);
  const message = writable('');
  const pane = writable<'token' | 'request'>('token');
  const enrolState = writable<EnrolState>('form');
  const code = writable('');
  const requesting = writable(false);
  const username = writable<string | null>(null);
  let retryTimer: ReturnType<typeof setInterval> | null = null;
  let enrolTimer: ReturnType<typeof setInterval> | null = null;
  let refreshStarted = false;

  async function checkSignIn(): Promise<SignInResult> {
    try {
      const reply = await client.api.verify();
      username.set(reply?.username ?? null);
      signedIn.set(true);
      deps.onSignedIn();
      return 'ok';
    } catch (err) {
      if (/^401\b/.test(err instanceof Error ? err.message : String(err))) {
        client.setToken(null);
        deps.stopEvents();
        return 'unauthorized';
      }
      return 'unreachable';
    }
  }

  async function applySavedAccent(): Promise<void> {
    const stored = kv.getItem(KEYS.accent);
    if (stored) deps.setAccent(stored);
    try {
      const accent = (await client.api.preferences())?.preferences?.accent;
      if (isAccentColour(accent)) {
        deps.setAccent(accent);
        kv.setItem(KEYS.accent, accent);
      }
    } catch {
      // keep what is shown
    }
  }

  function startRefreshLoop(): void {
    if (refreshStarted) return;
    refreshStarted = true;
    deps.refreshNotifications();
    void applySavedAccent();
    setInterval(() => deps.refreshPeriodic(), REFRESH_MS);
  }

  function stopRetry(): void {
    if (retryTimer) clearInterval(retryTimer);
    retryTimer = null;
  }

  function enterUnreachable(): void {
    unreachable.set(true);
    if (retryTimer) return;
    retryTimer = setInterval(async () => {
      const r = await checkSignIn();
      if (r === 'unreachable' || !retryTimer) return;
      stopRetry();
      unreachable.set(false);
      if (r === 'ok') startRefreshLoop();
      else message.set(MSG.sessionEnded);
    }, RETRY_MS);
  }

  async function retryNow(): Promise<void> {
    const r = await checkSignIn();
    if (r === 'unreachable') return;
    stopRetry();
    unreachable.set(false);
    if (r === 'ok') startRefreshLoop();
    else message.set(MSG.signInAgain);
  }

  async function handleDeepLink(value: string | null): Promise<void> {
    const target = deepLinkTarget(value);
    if (!target) return;
    if (target.kind === 'go') {
      if (target.prefill !== undefined) deps.setGetPrefill(target.prefill);
      deps.go(target.view);
    } else if (target.kind === 'playlist') {
      try {
        const lists = await client.api.playlists();
        const hit = Array.isArray(lists) ? lists.find((p: { name: string }) => p.name === target.name) : undefined;
        if (hit) deps.go({ kind: 'playlist', id: hit.id, name: hit.name });
      } catch {
        // a deep link that cannot be followed is dropped
      }
    } else {
      deps.openFullscreenOnFirst();
    }
  }

  async function startUp(): Promise<void> {
    const addr = parseStartAddress(deps.href);
    const path = new URL(deps.href).pathname;
    if (addr.token !== null) {
      client.setToken(addr.token);
      deps.replaceAddress(path);
    }
    const testToken = deps.testDeviceToken ?? TEST_DEVICE_TOKEN;
    if (testToken && client.token() === testToken) {
      try {
        const reply = await client.api.rotateToken(deviceLabel(deps.platform, kv));
        if (reply?.token) client.setToken(reply.token);
      } catch {
        // go on with the old token
      }
    }
    if (client.token() !== null) {
      const r = await checkSignIn();
      if (r === 'unauthorized') message.set(MSG.sessionEnded);
      else if (r === 'unreachable') enterUnreachable();
      else {
        startRefreshLoop();
        if (addr.view !== null) {
          await handleDeepLink(addr.view);
          deps.replaceAddress(path);
        }
      }
    }
    started.set(true);
  }

  async function connect(input: string): Promise<void> {
    message.set('');
    client.setToken(input.trim());
    const r = await checkSignIn();
    if (r === 'ok') startRefreshLoop();
    else message.set(r === 'unauthorized' ? MSG.badToken : MSG.unreachable);
  }

  function stopEnrolPoll(): void {
    if (enrolTimer) clearInterval(enrolTimer);
    enrolTimer = null;
  }

  async function requestAccess(usernameInput: string, deviceInput: string): Promise<void> {
    const name = usernameInput.trim();
    if (!name || get(requesting)) return;
    requesting.set(true);
    message.set('');
    try {
      const reply = await client.enrollRequest(name, enrolDeviceName(deviceInput));
      if (!reply.ok) {
        enrolState.set('closed');
        return;
      }
      code.set(reply.code);
      enrolState.set('waiting');
      stopEnrolPoll();
      const timer = setInterval(async () => {
        let status: { state?: string; token?: string };
        try {
          status = await client.enrollStatus(reply.requestId, reply.secret);
        } catch {
          return;
        }
        if (enrolTimer !== timer) return; // cancelled or replaced while the request ran
        if (status?.state === 'approved' && status.token) {
          stopEnrolPoll();
          client.setToken(status.token);
          const r = await checkSignIn();
          if (r === 'ok') startRefreshLoop();
          else {
            enrolState.set('form');
            message.set(r === 'unauthorized' ? MSG.approvedRejected : MSG.approvedUnreachable);
          }
        } else if (status?.state === 'denied' || status?.state === 'expired') {
          stopEnrolPoll();
          enrolState.set(status.state);
        }
      }, ENROL_POLL_MS);
      enrolTimer = timer;
    } catch {
      // No answer (or none within the request's time limit): the form stays, and says why, as Connect does.
      message.set(MSG.unreachable);
    } finally {
      requesting.set(false);
    }
  }

  function cancelEnrol(): void {
    stopEnrolPoll();
    enrolState.set('form');
  }

  function showPane(which: 'token' | 'request'): void {
    pane.set(which);
    message.set('');
  }

  return {
    started,
    signedIn,
    unreachable,
    message,
    pane,
    enrolState,
    code,
    requesting,
    username,
    startUp,
    checkSignIn,
    connect,
    retryNow,
    requestAccess,
    cancelEnrol,
    showPane,
    applySavedAccent,
    startRefreshLoop,
  };
}

export type Frame = ReturnType<typeof createFrame>;
