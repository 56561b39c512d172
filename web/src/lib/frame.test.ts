import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  MSG,
  createFrame,
  deepLinkTarget,
  deviceLabel,
  enrolDeviceName,
  isAccentColour,
  menuPosition,
  APP_MENU_ROOM,
  TRACK_MENU_ROOM,
  parseStartAddress,
  shortcutFor,
  type FrameDeps,
} from './frame';
import { memoryStorage } from './storage';

describe('start address', () => {
  it.each([
    ['http://h/app?tok=abc&view=songs', { token: 'abc', view: 'songs' }],
    ['http://h/app#tok=a%20b%2Bc', { token: 'a b+c', view: null }],
    ['http://h/app#tok=%E0%A4%A', { token: '%E0%A4%A', view: null }],
    ['http://h/app?tok=q#tok=f', { token: 'q', view: null }],
    ['http://h/app', { token: null, view: null }],
    ['http://h/app#other', { token: null, view: null }],
  ])('%s', (href, expected) => expect(parseStartAddress(href)).toEqual(expected));
});

describe('deep links', () => {
  it.each([
    ['settings', { kind: 'go', view: { kind: 'settings' } }],
    ['get:daft punk', { kind: 'go', view: { kind: 'get' }, prefill: 'daft punk' }],
    ['favorites', { kind: 'go', view: { kind: 'library', tab: 'Favorites' } }],
    ['album:ABBA::Gold::Hits', { kind: 'go', view: { kind: 'album', albumArtist: 'ABBA', album: 'Gold::Hits' } }],
    ['album:ABBA', { kind: 'go', view: { kind: 'album', albumArtist: 'ABBA' } }],
    ['artist:Björk', { kind: 'go', view: { kind: 'artist', name: 'Björk' } }],
    ['playlist:Road trip', { kind: 'playlist', name: 'Road trip' }],
    ['fs', { kind: 'fullscreen' }],
    ['Songs', null],
    [null, null],
  ])('%j', (value, expected) => expect(deepLinkTarget(value)).toEqual(expected));
});

describe('small frame rules', () => {
  it.each([
    ['app menu near the bottom right', 1180, 740, 1280, 840, APP_MENU_ROOM, { x: 1050, y: 510 }],
    ['app menu with room', 10, 20, 1280, 840, APP_MENU_ROOM, { x: 10, y: 20 }],
    ['track menu 10 px from the right edge', 1270, 100, 1280, 840, TRACK_MENU_ROOM, { x: 1040, y: 100 }],
    ['track menu near the bottom', 300, 800, 1280, 840, TRACK_MENU_ROOM, { x: 300, y: 670 }],
    ['a window smaller than the room', 100, 100, 200, 120, APP_MENU_ROOM, { x: 0, y: 0 }],
  ] as const)('places the %s inside the window', (_n, x, y, w, h, room, expected) =>
    expect(menuPosition(x, y, w, h, room)).toEqual(expected));

  it.each([
    [' ', false, { tagName: 'BODY' }, 'toggle'],
    [' ', false, { tagName: 'input', type: 'text' }, null],
    [' ', false, { tagName: 'INPUT' }, null],
    [' ', false, { tagName: 'INPUT', type: 'range' }, 'toggle'],
    [' ', false, { tagName: 'DIV', isContentEditable: true }, null],
    ['ArrowRight', true, { tagName: 'BUTTON' }, 'next'],
    ['ArrowLeft', true, null, 'previous'],
    ['ArrowLeft', false, null, null],
    ['ArrowRight', true, { tagName: 'TEXTAREA' }, null],
  ] as const)('key %j ctrl %s on %o → %s', (key, ctrl, target, action) => expect(shortcutFor(key, ctrl, target)).toBe(action));

  it.each([
    ['#AbCdEf', true],
    ['#abcdef', true],
    ['abcdef', false],
    ['#abcde', false],
    ['#abcdefa', false],
    [42, false],
  ])('accent %j valid: %s', (v, ok) => expect(isAccentColour(v)).toBe(ok));

  it.each([
    ['x'.repeat(70), 'x'.repeat(60)],
    ['   ', 'Desktop'],
    ['  Study PC ', 'Study PC'],
  ])('device name %j → %j', (input, name) => expect(enrolDeviceName(input)).toBe(name));

  it('labels the device with the platform word and a stable install id', () => {
    const kv = memoryStorage();
    const label = deviceLabel('Linux x86_64', kv, () => 0.5);
    expect(label).toBe('Desktop · Linux · iiii');
    expect(deviceLabel('', kv)).toBe('Desktop · Desktop · iiii');
  });
});

type Verify = () => Promise<unknown>;

function setup(opts: { token?: string; href?: string; verify?: Verify; enroll?: FrameDeps['client']['enrollRequest']; status?: FrameDeps['client']['enrollStatus']; playlists?: unknown; testToken?: string } = {}) {
  const kv = memoryStorage(opts.token ? { 'nuvex.token': opts.token } : {});
  const calls: string[] = [];
  const views: unknown[] = [];
  let verify: Verify = opts.verify ?? (async () => ({ username: 'ann' }));
  const deps: FrameDeps = {
    client: {
      api: {
        verify: () => verify(),
        preferences: async () => ({ preferences: { accent: '#ABCDEF' } }),
        playlists: async () => opts.playlists ?? [],
        rotateToken: async () => ({ token: 'fresh' }),
      } as never,
      token: () => kv.getItem('nuvex.token'),
      setToken: (t) => (t ? kv.setItem('nuvex.token', t) : kv.removeItem('nuvex.token')),
      enrollRequest: opts.enroll ?? (async () => ({ ok: true, requestId: 1, secret: 's', code: '424242' })),
      enrollStatus: opts.status ?? (async () => ({ state: 'pending' })),
    },
    storage: kv,
    platform: 'Linux',
    href: opts.href ?? 'http://h/',
    replaceAddress: (p) => calls.push(`address ${p}`),
    setAccent: (c) => calls.push(`accent ${c}`),
    onSignedIn: () => calls.push('signed-in'),
    stopEvents: () => calls.push('stop-events'),
    refreshPeriodic: () => calls.push('refresh'),
    refreshNotifications: () => calls.push('notifications'),
    go: (v) => views.push(v),
    setGetPrefill: (t) => calls.push(`prefill ${t}`),
    openFullscreenOnFirst: () => calls.push('fs'),
    testDeviceToken: opts.testToken,
  };
  const frame = createFrame(deps);
  return { frame, kv, calls, views, setVerify: (v: Verify) => (verify = v) };
}

const refused = async () => Promise.reject(new Error('401 on /auth/verify'));
const offline = async () => Promise.reject(new TypeError('Failed to fetch'));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('start-up', () => {
  it('stores a token from the address, strips it, signs in and follows the deep link', async () => {
    const { frame, kv, calls, views } = setup({ href: 'http://h/index.html?tok=t1&view=artist:ABBA' });
    await frame.startUp();
    expect(kv.getItem('nuvex.token')).toBe('t1');
    expect(calls.slice(0, 2)).toEqual(['address /index.html', 'signed-in']);
    expect(calls.filter((c) => c.startsWith('address'))).toEqual(['address /index.html', 'address /index.html']);
    expect(views).toEqual([{ kind: 'artist', name: 'ABBA' }]);
    expect(get(frame.username)).toBe('ann');
    expect(get(frame.started)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toContain('accent #ABCDEF');
    expect(kv.getItem('nuvex.accent')).toBe('#ABCDEF');
  });

  it('a playlist deep link opens the playlist whose name matches exactly', async () => {
    const playlists = [{ id: 1, name: 'road trip' }, { id: 2, name: 'Road trip' }];
    const { frame, views } = setup({ token: 't', href: 'http://h/?view=playlist:Road%20trip', playlists });
    await frame.startUp();
    expect(views).toEqual([{ kind: 'playlist', id: 2, name: 'Road trip' }]);
  });

  it('leaves the address alone without a token, and keeps the deep link when sign-in fails', async () => {
    const { frame, calls, views } = setup({ token: 't', verify: refused, href: 'http://h/?view=settings' });
    await frame.startUp();
    expect(calls.filter((c) => c.startsWith('address'))).toEqual([]);
    expect(views).toEqual([]);
  });

  it('a refused stored token shows the session message and clears the token', async () => {
    const { frame, kv, calls } = setup({ token: 'old', verify: refused });
    await frame.startUp();
    expect(get(frame.message)).toBe(MSG.sessionEnded);
    expect(kv.getItem('nuvex.token')).toBeNull();
    expect(calls).toContain('stop-events');
    expect(get(frame.signedIn)).toBe(false);
  });

  it.each([
    ['500 on /auth/verify', 'a server error'],
    ['Failed to fetch', 'no connection'],
    ['4010 on /x', 'a status that only starts with 401'],
  ])('"%s" (%s) is unreachable, and the retry signs in within 5 s', async (text) => {
    const { frame, setVerify } = setup({ token: 't', verify: async () => Promise.reject(new Error(text)) });
    await frame.startUp();
    expect(get(frame.unreachable)).toBe(true);
    setVerify(async () => ({ username: 'ann' }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(get(frame.unreachable)).toBe(false);
    expect(get(frame.signedIn)).toBe(true);
  });

  it('"Retry now" after a refusal says to sign in again', async () => {
    const { frame, setVerify } = setup({ token: 't', verify: offline });
    await frame.startUp();
    await frame.retryNow();
    expect(get(frame.unreachable)).toBe(true);
    setVerify(refused);
    await frame.retryNow();
    expect(get(frame.unreachable)).toBe(false);
    expect(get(frame.message)).toBe(MSG.signInAgain);
  });

  it('without a token shows the token pane and makes no request', async () => {
    const verify = vi.fn(refused);
    const { frame } = setup({ verify });
    await frame.startUp();
    expect(verify).not.toHaveBeenCalled();
    expect(get(frame.pane)).toBe('token');
  });

  it('swaps the shared test token for a real one', async () => {
    const { frame, kv } = setup({ token: 'abcdefghi', testToken: 'abcdefghi' });
    await frame.startUp();
    expect(kv.getItem('nuvex.token')).toBe('fresh');
  });
});

describe('connect', () => {
  it.each([
    ['', refused, MSG.badToken, null],
    ['  tok  ', offline, MSG.unreachable, 'tok'],
  ])('input %j', async (input, verify, message, stored) => {
    const { frame, kv } = setup({ token: 'old', verify });
    await frame.connect(input);
    expect(get(frame.message)).toBe(message);
    expect(get(frame.unreachable)).toBe(false);
    expect(kv.getItem('nuvex.token')).toBe(stored);
  });
});

describe('enrolment', () => {
  it('a refused request shows the closed state; an unreachable server leaves the form and says so', async () => {
    const closed = setup({ enroll: async () => ({ ok: false }) });
    await closed.frame.requestAccess('ann', '');
    expect(get(closed.frame.enrolState)).toBe('closed');
    const down = setup({ enroll: async () => Promise.reject(new TypeError('Failed to fetch')) });
    await down.frame.requestAccess('ann', '');
    expect(get(down.frame.enrolState)).toBe('form');
    expect(get(down.frame.message)).toBe("Can't reach the server — try again in a moment.");
    expect(get(down.frame.requesting)).toBe(false);
  });

  it('a blank username sends nothing', async () => {
    const enroll = vi.fn(async () => ({ ok: false as const }));
    const { frame } = setup({ enroll });
    await frame.requestAccess('   ', 'x');
    expect(enroll).not.toHaveBeenCalled();
  });

  it.each([
    [{ state: 'denied' }, 'denied', false],
    [{ state: 'expired' }, 'expired', false],
    [{ state: 'error' }, 'waiting', false],
    [{ state: 'approved', token: 'granted' }, 'waiting', true],
  ])('status %j ends in %s', async (status, state, signedIn) => {
    const statuses = [{ state: 'pending' }, status];
    let n = 0;
    const { frame, kv } = setup({ status: async () => statuses[Math.min(n++, 1)] });
    await frame.requestAccess('ann', 'Laptop');
    expect(get(frame.code)).toBe('424242');
    expect(get(frame.enrolState)).toBe('waiting');
    await vi.advanceTimersByTimeAsync(6000);
    expect(get(frame.enrolState)).toBe(state);
    expect(get(frame.signedIn)).toBe(signedIn);
    if (signedIn) expect(kv.getItem('nuvex.token')).toBe('granted');
    await vi.advanceTimersByTimeAsync(9000);
    expect(n).toBe(state === 'waiting' && !signedIn ? 5 : 2);
  });

  it('an approval whose token is refused returns to the form with a message', async () => {
    const { frame } = setup({ verify: refused, status: async () => ({ state: 'approved', token: 'bad' }) });
    await frame.requestAccess('ann', '');
    await vi.advanceTimersByTimeAsync(3000);
    expect(get(frame.enrolState)).toBe('form');
    expect(get(frame.message)).toBe(MSG.approvedRejected);
  });

  it('cancel stops the poll', async () => {
    const status = vi.fn(async () => ({ state: 'pending' }));
    const { frame } = setup({ status });
    await frame.requestAccess('ann', '');
    frame.cancelEnrol();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(status).not.toHaveBeenCalled();
    expect(get(frame.enrolState)).toBe('form');
  });
});
