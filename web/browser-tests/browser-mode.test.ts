import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openPage, usePageSession } from './support/music-server';

// The page in a plain browser, served by the double, talking to "/api" on the same origin.
const s = usePageSession({ beforeAll, afterAll, beforeEach, afterEach });

const storedToken = () => s.page.evaluate(() => localStorage.getItem('nuvex.token'));
const text = (t: string) => s.page.getByText(t, { exact: true });
const visible = (t: string, timeout = 10_000) => text(t).first().waitFor({ timeout });


describe('sign-in in a plain browser', () => {
  it('takes the token from the address, strips it and shows the shell with the library', async () => {
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}&view=artists`);
    await visible('Aurora Lines');
    expect(new URL(s.page.url()).search).toBe('');
    expect(await storedToken()).toBe(s.server.info.token);
    expect(await s.page.getByTitle('Settings').textContent()).toContain('demo');
  });

  it('a stored token that the server refuses shows the token pane with the session message', async () => {
    await s.page.goto(`${s.origin}/#tok=not-a-token`);
    await visible('Your session ended — sign in again.');
    expect(await storedToken()).toBeNull();
    await s.page.getByPlaceholder('Device token').waitFor();
  });

  it('Connect with a wrong token, then the right one', async () => {
    await s.page.goto(`${s.origin}/`);
    await s.page.getByPlaceholder('Device token').fill('wrong');
    await s.page.getByRole('button', { name: 'Connect' }).click();
    await visible('Could not connect — check the token.');
    await s.page.getByPlaceholder('Device token').fill(`  ${s.server.info.token}  `);
    await s.page.getByPlaceholder('Device token').press('Enter');
    await visible('Your Library');
    expect(await storedToken()).toBe(s.server.info.token);
  });

  it.each([
    ['approve', 'Your Library'],
    ['deny', 'That request was declined.'],
    ['expire', 'The request expired.'],
    ['closed', "Enrollment isn't open for that name."],
  ] as const)('enrolment that the owner answers with %s shows %j', async (outcome, shown) => {
    await s.server.admin.enrolment({ outcome, after: 1 });
    await s.page.goto(`${s.origin}/`);
    await s.page.getByRole('button', { name: 'Request access' }).click();
    await s.page.getByPlaceholder('Your username').fill('demo');
    await s.page.getByPlaceholder("This device's name").fill('x'.repeat(70));
    await s.page.getByRole('button', { name: 'Request access' }).click();
    if (outcome !== 'closed') await visible('Waiting for the owner to approve…');
    await visible(shown, 20_000);
    const requests = await s.server.admin.deviceRequests();
    if (outcome !== 'closed') expect(requests.at(-1)?.device_name).toBe('x'.repeat(60));
  });

  it('shows the unreachable screen while the server drops sign-in checks, and recovers by itself', async () => {
    await s.server.admin.fault({ path: '/auth/verify', mount: 'cloud', action: 'drop' });
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}`);
    await visible("Can't reach the server — reconnecting…");
    await s.server.admin.clearFaults();
    await visible('Your Library', 15_000);
  });

  it('"Retry now" signs in at once once the server answers', async () => {
    await s.server.admin.fault({ path: '/auth/verify', mount: 'cloud', status: 503 });
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}`);
    await visible('Retry now');
    await s.server.admin.clearFaults();
    await s.page.getByRole('button', { name: 'Retry now' }).click();
    await visible('Your Library', 4000);
  });
});

describe('browsing and playing in a plain browser', () => {
  beforeEach(async () => {
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}`);
    await visible('Your Library');
  });

  it('opens an album from the artist page and plays it in disc and track order', async () => {
    await s.page.getByRole('button', { name: 'Your Library' }).click();
    await s.page.getByRole('button', { name: /The Low Tides/ }).click();
    await s.page.getByRole('button', { name: /Harbor Songs/ }).click();
    await visible('‹ Back');
    const rows = s.page.locator('.page .row .title');
    expect(await rows.allTextContents()).toEqual(['Breakwater', 'Gull Song']);
    await s.page.locator('.page .actions').getByTitle('Play').click();
    await expect.poll(() => s.page.getByTestId('now-title').textContent(), { timeout: 10_000 }).toBe('Breakwater');
    await s.page.getByTitle('Next', { exact: true }).click();
    await expect.poll(() => s.page.getByTestId('now-title').textContent()).toBe('Gull Song');
    await expect
      .poll(async () => (await s.server.admin.state()).playEvents?.map((e: { event_type: string; track_id: number }) => `${e.event_type} ${e.track_id}`), {
        timeout: 10_000,
      })
      .toEqual(expect.arrayContaining(['start 6', 'skip 6', 'start 7']));
  });

  it('matches word starts in any field and keeps the radio-only track out', async () => {
    await s.page.getByRole('button', { name: 'Your Library' }).click();
    const box = s.page.getByPlaceholder('Search your library');
    for (const query of ['bloom', 'agnetic']) {
      await box.fill(query);
      await visible('No results.');
    }
    await box.fill('MAG  nor');
    await visible('Magnetic North');
    expect(await s.page.locator('.page .row').count()).toBe(1);
  });

  it('signed artwork loads', async () => {
    await s.page.getByRole('button', { name: 'Your Library' }).click();
    const img = s.page.locator('.card img').first();
    await expect.poll(() => img.evaluate((el: HTMLImageElement) => el.complete && el.naturalWidth > 0), { timeout: 10_000 }).toBe(true);
  });

  it('without built-in cryptography the fallback module signs the artwork the same way', async () => {
    const { ctx: bare, page: p } = await openPage(s.browser, async (c) => {
      await c.addInitScript(() => Object.defineProperty(globalThis.crypto, 'subtle', { value: undefined }));
    });
    const chunks: string[] = [];
    p.on('request', (r) => chunks.push(new URL(r.url()).pathname));
    await p.goto(`${s.origin}/?tok=${s.server.info.token}&view=artists`);
    const img = p.locator('.card img').first();
    await expect.poll(() => img.evaluate((el: HTMLImageElement) => el.complete && el.naturalWidth > 0), { timeout: 10_000 }).toBe(true);
    expect(chunks.some((c) => /\/assets\/hmac-[^/]+\.js$/.test(c))).toBe(true);
    await bare.close();
  });

  it('a rating from the server event stream reaches the rows', async () => {
    await s.page.getByRole('button', { name: 'Your Library' }).click();
    await s.page.getByRole('button', { name: 'Songs', exact: true }).click();
    await visible('Glasshouse');
    const fav = s.page.locator('.row', { hasText: 'Glasshouse' }).getByTitle('Favorite');
    expect(await fav.getAttribute('class')).not.toContain('on');
    await expect.poll(() => s.server.admin.eventClients(), { timeout: 10_000 }).toBeGreaterThan(0);
    await s.server.admin.emit({ type: 'track', id: 9, state: 'favorited' });
    await expect.poll(() => fav.getAttribute('class')).toContain('on');
  });
});

describe('frame and player bar', () => {
  beforeEach(async () => {
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}`);
    await visible('Your Library');
  });

  it('opens the app menu inside the window and its entries navigate', async () => {
    await s.page.mouse.click(1180, 740, { button: 'right' });
    const menu = s.page.getByRole('menu');
    const box = await menu.boundingBox();
    expect([box?.x, box?.y]).toEqual([1280 - 230, 840 - 330]);
    await s.page.getByRole('menuitem', { name: 'Settings' }).click();
    await visible('Accent colour');
    expect(await menu.count()).toBe(0);
  });

  it('Space toggles playback outside inputs and types a blank inside them', async () => {
    await s.page.getByRole('button', { name: 'Your Library' }).click();
    await s.page.getByRole('button', { name: 'Songs', exact: true }).click();
    await s.page.locator('.page .actions').getByTitle('Play').click();
    await s.page.getByTitle('Pause').waitFor({ timeout: 10_000 });
    await s.page.keyboard.press('Space');
    await s.page.locator('.bar').getByTitle('Play', { exact: true }).waitFor({ timeout: 10_000 });
    await s.page.getByPlaceholder('Search your library').click();
    await s.page.keyboard.press('Space');
    expect(await s.page.getByPlaceholder('Search your library').inputValue()).toBe(' ');
    await s.page.locator('.bar').getByTitle('Play', { exact: true }).waitFor();
  });

  it('sleep timer, repeat-one and volume show and keep their state', async () => {
    await s.page.getByTitle('Sleep timer').click();
    const sleep = s.page.getByTitle('Sleep in 15 min — click to extend/cancel');
    expect((await sleep.textContent())?.trim()).toBe('15');
    await sleep.click();
    await s.page.getByTitle('Sleep in 30 min — click to extend/cancel').waitFor();
    const repeat = s.page.getByTitle('Repeat one');
    await repeat.click();
    expect(await repeat.getAttribute('class')).toContain('lit');
    await s.page.getByLabel('Volume').fill('0.5');
    expect(await s.page.evaluate(() => localStorage.getItem('nuvex.volume'))).toBe('0.5');
    expect(await s.page.getByTitle('Full screen', { exact: true }).last().isDisabled()).toBe(true);
  });
});

describe('settings', () => {
  it('a chosen accent is applied, kept and saved to the server; sign out returns to the token pane', async () => {
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}&view=settings`);
    await visible('Accent colour');
    await s.page.getByTitle('#6bcb77').click();
    const accent = () => s.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
    expect(await accent()).toBe('#6bcb77');
    expect(await s.page.evaluate(() => localStorage.getItem('nuvex.accent'))).toBe('#6bcb77');
    await expect.poll(async () => (await s.server.admin.state()).preferences?.accent, { timeout: 10_000 }).toBe('#6bcb77');
    await s.page.getByRole('button', { name: 'Sign out' }).click();
    await s.page.getByPlaceholder('Device token').waitFor();
    expect(await storedToken()).toBeNull();
  });

  it('the server accent is shown after sign-in, as received', async () => {
    await s.server.request('PUT', '/me/preferences', { body: { preferences: { accent: '#ABCDEF' } } });
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}`);
    await visible('Your Library');
    await expect.poll(() => s.page.evaluate(() => localStorage.getItem('nuvex.accent'))).toBe('#ABCDEF');
  });
});

describe('a hung request', () => {
  it('an artwork key that never answers holds the library back only until the next refresh', { timeout: 120_000 }, async () => {
    await s.server.admin.fault({ path: '/artwork-key', mount: 'cloud', action: 'hang', times: 1 });
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}&view=artists`);
    await visible('Your Library');
    expect(await text('Aurora Lines').count()).toBe(0);
    // The hung key gives up after its time limit; the 30 s refresh then loads the library.
    await visible('Aurora Lines', 90_000);
  });
});

describe('server texts', () => {
  it('are shown as text, never as markup', async () => {
    const title = '<img src=x onerror="window.__injected=1">';
    await s.server.admin.fault({
      path: '/library/tracks',
      mount: 'cloud',
      status: 200,
      body: [{ id: 1, title, artist: '<b>bold</b>', album: 'A', album_artist: '<i>x</i>', year: 2020, duration_sec: 4, state: 'neutral' }],
    });
    await s.page.goto(`${s.origin}/?tok=${s.server.info.token}&view=songs`);
    await visible(title);
    expect(await s.page.evaluate(() => (window as { __injected?: number }).__injected)).toBeUndefined();
    expect(await s.page.locator('.page b, .page i').count()).toBe(0);
  });
});
