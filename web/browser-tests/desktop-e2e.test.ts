import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { addDesktopMarker, launchBrowser } from './support/browser';
import { dist, startDoubleWithPage, type MusicServer } from './support/music-server';
import { serveFolder, type StaticServer } from './support/static-server';
import { desktopProgramReady, loopbackJson, startDesktopProgram, type DesktopProgram } from './support/desktop-program';

// The page in desktop mode against the real program: the engine plays through the loopback
// server, which proxies the music-server double. Runs inside the test bed where the program is built.
describe.skipIf(!desktopProgramReady)('desktop mode against the program', () => {
  let server: MusicServer;
  let pages: StaticServer;
  let program: DesktopProgram;
  let browser: Browser;
  let ctx: BrowserContext;
  let page: Page;
  const status = () => loopbackJson('/player/status');
  const nowTitle = () => page.getByTestId('now-title').textContent();

  beforeAll(async () => {
    server = await startDoubleWithPage();
    pages = await serveFolder(dist);
    program = await startDesktopProgram(server, pages.origin);
    browser = await launchBrowser();
    ctx = await browser.newContext({ viewport: { width: 1280, height: 840 } });
    await addDesktopMarker(ctx);
    page = await ctx.newPage();
    await page.goto(`${pages.origin}/?tok=${server.info.token}&view=${encodeURIComponent('album:The Low Tides::Harbor Songs')}`);
    await page.getByText('Breakwater', { exact: true }).waitFor({ timeout: 20_000 });
    await page.evaluate(() => ((window as { __sameLoad?: boolean }).__sameLoad = true));
  }, 120_000);
  afterAll(async () => {
    await browser?.close();
    await program?.stop();
    await pages?.close();
    await server?.stop();
  });

  it('plays the album through the engine, with next, previous, seek and volume from the player bar', async () => {
    await page.locator('.page .actions').getByTitle('Play').click();
    await expect.poll(async () => (await status()).playing, { timeout: 20_000 }).toBe(true);
    expect(await nowTitle()).toBe('Breakwater');
    await page.getByTitle('Next', { exact: true }).click();
    await expect.poll(nowTitle).toBe('Gull Song');
    await page.getByTitle('Previous', { exact: true }).click();
    await expect.poll(nowTitle).toBe('Breakwater');
    await page.getByLabel('Seek').fill('2');
    await expect.poll(async () => (await status()).position, { timeout: 10_000 }).toBeGreaterThanOrEqual(2);
    await page.getByLabel('Volume').fill('0.4');
    await expect.poll(async () => (await loopbackJson('/control/state')).volume, { timeout: 10_000 }).toBe(0.4);
  });

  it('advances gaplessly to the next album track without a reload', async () => {
    await page.locator('.page .row', { hasText: 'Breakwater' }).dblclick();
    await expect.poll(nowTitle).toBe('Breakwater');
    const gen = (await status()).trackGen;
    // Breakwater lasts 4 s and Gull Song 4 s: the hand-over comes first, the next one 4 s later.
    await expect.poll(async () => (await status()).trackGen, { timeout: 30_000, interval: 100 }).toBe(gen + 1);
    // The page learns of it at its next status poll; a busy machine can take seconds to show it.
    await expect.poll(nowTitle, { timeout: 10_000 }).toBe('Gull Song');
    expect(await page.evaluate(() => (window as { __sameLoad?: boolean }).__sameLoad)).toBe(true);
  });

  it('checks its update endpoint once more when the server announces a release', async () => {
    const checks = async () => (await server.admin.requests('/desktop/latest.json')).length;
    // The check at start has gone out, and the page follows the server's events.
    await expect.poll(checks, { timeout: 20_000 }).toBeGreaterThanOrEqual(1);
    await expect.poll(() => server.admin.eventClients(), { timeout: 20_000 }).toBeGreaterThan(0);
    const before = await checks();
    await server.admin.emit({ type: 'desktop_update' });
    await expect.poll(checks, { timeout: 20_000 }).toBe(before + 1);
  });

  it('the visualiser in "bars" mode draws the engine\'s spectrum of the playing tone', async () => {
    await page.evaluate(() => {
      localStorage.setItem('nuvex.vizmode', '3');
      localStorage.setItem('nuvex.visualizer', '1');
    });
    await page.goto(`${pages.origin}/?view=${encodeURIComponent('album:The Low Tides::Harbor Songs')}`);
    await page.getByText('Breakwater', { exact: true }).waitFor({ timeout: 20_000 });
    await page.locator('.page .row', { hasText: 'Breakwater' }).dblclick();
    await expect.poll(async () => (await status()).playing, { timeout: 20_000 }).toBe(true);
    await page.locator('.bar .left').getByTitle('Full screen').click();
    const canvas = page.locator('canvas[data-mode="3"]');
    await canvas.waitFor();
    // Height of each of the 24 bars, read from the canvas pixels at the middle of each bar.
    const heights = () =>
      canvas.evaluate((c: HTMLCanvasElement) => {
        const ctx = c.getContext('2d')!;
        const { data } = ctx.getImageData(0, 0, c.width, c.height);
        const w = c.width / 24;
        return Array.from({ length: 24 }, (_, k) => {
          const x = Math.floor(k * w + w / 2);
          for (let y = 0; y < c.height; y++) if (data[(y * c.width + x) * 4 + 3] > 0) return c.height - y;
          return 0;
        });
      });
    await expect.poll(async () => Math.max(...(await heights())), { timeout: 10_000 }).toBeGreaterThan(420 * 0.25);
    const h = await heights();
    expect(Math.min(...h)).toBeLessThan(420 * 0.1); // a tone lights some bands, not all of them
    await page.getByTitle('Exit full screen').click();
    await page.evaluate(() => localStorage.setItem('nuvex.visualizer', '0'));
  });

  it('carries out a command queued on the loopback server and publishes the now-playing state', async () => {
    const before = await nowTitle();
    await loopbackJson('/control/cmd', { method: 'POST', body: JSON.stringify({ action: 'next' }) });
    await expect.poll(nowTitle, { timeout: 30_000 }).not.toBe(before);
    const title = await nowTitle();
    await expect.poll(async () => (await loopbackJson('/control/state'))?.track?.title, { timeout: 10_000 }).toBe(title);
  });

  it('resumes the single-file book where it was saved, and saves nothing before the engine stands there', async () => {
    // Saved at chapter 1 ("The Storm", from 4 s), 1.5 s in: the stream position 5.5 s.
    await page.locator('.side').getByRole('button', { name: 'Your Library', exact: true }).click();
    await page.getByRole('button', { name: 'Audiobooks', exact: true }).click();
    await page.locator('.card', { hasText: 'E. Marlow' }).click();
    await page.locator('.card', { hasText: 'The Lighthouse Keeper' }).click();
    await page.locator('.page .actions').getByRole('button', { name: 'Resume', exact: true }).click();
    // The book is loaded with no duration, which tells its status from the track played before.
    const bookPosition = async () => {
      const st = await status();
      return st.duration === 0 ? st.position : -1;
    };
    await expect.poll(bookPosition, { timeout: 20_000, interval: 100 }).toBeGreaterThanOrEqual(5.3);
    expect(await bookPosition()).toBeLessThan(8);
    await expect.poll(async () => (await server.admin.state()).progress.length, { timeout: 20_000 }).toBeGreaterThan(0);
    const [first] = (await server.admin.state()).progress;
    expect(first.chapter_idx).toBe(1);
    expect(first.position_sec).toBeGreaterThanOrEqual(1.5);
  });
});
