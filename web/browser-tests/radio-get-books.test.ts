import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser } from './support/browser';
import { openPage, startDoubleWithPage, type MusicServer } from './support/music-server';

// Radio, the Get page and the audiobooks in a plain browser against the double.
let server: MusicServer;
let browser: Browser;
let ctx: BrowserContext;
let page: Page;

const text = (t: string) => page.getByText(t, { exact: true });
const visible = (t: string, timeout = 10_000) => text(t).first().waitFor({ timeout });
const nowTitle = () => page.getByTestId('now-title').textContent();
const logged = async (path: string, method = 'GET') => (await server.admin.requests(path)).filter((e) => e.method === method).length;

const side = (name: string) => page.locator('.side').getByRole('button', { name, exact: true }).click();

async function open(view = '') {
  await page.goto(`${server.info.lanUrl}/?tok=${server.info.token}${view ? `&view=${encodeURIComponent(view)}` : ''}`);
  await visible('Your Library');
  // Stations start playing on the server's "radio" event, so the stream must be open first.
  await expect.poll(() => server.admin.eventClients(), { timeout: 10_000 }).toBeGreaterThan(0);
}

beforeAll(async () => {
  server = await startDoubleWithPage();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});
beforeEach(async () => {
  await server.admin.reset();
  ({ ctx, page } = await openPage(browser));
});
afterEach(async () => {
  await ctx?.close();
});

describe('radio', () => {
  it("the artist page's Radio names the station and plays its first ready row; Save, then End", async () => {
    await open('artists');
    await page.getByRole('button', { name: /Aurora Lines/ }).first().click();
    await page.getByTitle('A station built around this artist').click();
    await visible('Aurora Lines radio');
    await expect.poll(nowTitle, { timeout: 10_000 }).toBe('Cold Signal');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByPlaceholder('Playlist name…').fill('  Aurora keep  ');
    await page.getByPlaceholder('Playlist name…').press('Enter');
    await page.locator('.side').getByText('Aurora keep').waitFor({ timeout: 10_000 });
    expect(await page.getByRole('button', { name: 'Save', exact: true }).count()).toBe(0);
    await page.getByRole('button', { name: 'End', exact: true }).click();
    await visible('Or start a station from any song or artist — right-click a song, or hit Radio on an artist page.');
    expect(await logged('/radio/1', 'DELETE')).toBe(1);
  });

  it('a station whose rows are still being picked stays silent until they are curated', async () => {
    await server.admin.radioPending(2);
    await open();
    await side('Radio');
    await page.getByRole('button', { name: 'Start the DJ' }).click();
    await visible('DJ');
    await visible('· picking songs…');
    await expect.poll(() => logged('/radio/current'), { timeout: 10_000 }).toBeGreaterThan(0);
    expect(await page.getByTestId('now-title').count()).toBe(0);
    const station = await server.admin.curateRadio();
    await expect.poll(nowTitle, { timeout: 10_000 }).toBe(station.tracks[0].title);
    expect(await text('· picking songs…').count()).toBe(0);
  });

  it('a steer reply that arrives after End does not bring the station back', async () => {
    // The server answers the steer late, with the station it would have had.
    const steered = {
      id: 1, kind: 'dj', seed: {}, status: 'active', position: 0, curating: false, direction: 'heavier', playlist_id: null,
      tracks: [{ row_id: 1, track_id: 1, state: 'ready', position: 0, title: 'Cold Signal', artist: 'Aurora Lines', reason: '' }],
    };
    await server.admin.fault({ path: '/radio/1/steer', mount: 'cloud', method: 'POST', action: 'status', status: 200, body: steered, delayMs: 1500 });
    await open();
    await side('Radio');
    await page.getByRole('button', { name: 'Start the DJ' }).click();
    await visible('DJ');
    await page.getByPlaceholder('Steer the mood… (chill / heavier / 90s only)').fill('heavier');
    const reply = page.waitForResponse((r) => r.url().endsWith('/radio/1/steer'));
    await page.getByRole('button', { name: 'Steer' }).click();
    await page.getByRole('button', { name: 'End', exact: true }).click();
    await visible('Start the DJ');
    await reply;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    expect(await text('DJ').count()).toBe(0);
    expect(await text('steered: heavier').count()).toBe(0);
  });
});
