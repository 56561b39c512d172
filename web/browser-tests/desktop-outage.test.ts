import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { addDesktopMarker, launchBrowser } from './support/browser';
import { dist, startDoubleWithPage, type MusicServer } from './support/music-server';
import { serveFolder, type StaticServer } from './support/static-server';
import { desktopProgramReady, loopbackJson, startDesktopProgram, type DesktopProgram } from './support/desktop-program';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// The page in desktop mode against the real program, while the music server goes away and comes
// back, and across a sign-out: what the player bar says follows the engine.
describe.skipIf(!desktopProgramReady)('desktop mode when the server goes away, and at sign-out', () => {
  let server: MusicServer;
  let pages: StaticServer;
  let program: DesktopProgram;
  let browser: Browser;
  let page: Page;
  const status = () => loopbackJson('/player/status');
  const bar = () => page.locator('footer.bar');
  const nowTitle = () => page.getByTestId('now-title').textContent();
  const barShowsPlaying = async () => (await bar().getByTitle('Pause', { exact: true }).count()) > 0;
  const albumAddress = (token: string) => `${pages.origin}/?tok=${token}&view=${encodeURIComponent('album:The Low Tides::Harbor Songs')}`;
  const serverAway = () => server.admin.fault({ path: '*', action: 'drop' });
  const serverBack = () => server.admin.clearFaults();

  beforeAll(async () => {
    server = await startDoubleWithPage();
    pages = await serveFolder(dist);
    program = await startDesktopProgram(server, pages.origin);
    browser = await launchBrowser();
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 840 } });
    await addDesktopMarker(ctx);
    page = await ctx.newPage();
    await page.goto(albumAddress(server.info.token));
    await page.getByText('Breakwater', { exact: true }).waitFor({ timeout: 20_000 });
  }, 120_000);
  afterAll(async () => {
    await browser?.close();
    await program?.stop();
    await pages?.close();
    await server?.stop();
  });

  it('never shows playing while the engine is not, and Play goes on from the same queue entry once the server is back', async () => {
    await page.locator('.page .row', { hasText: 'Breakwater' }).dblclick();
    await expect.poll(async () => (await status()).playing, { timeout: 20_000 }).toBe(true);
    await serverAway();
    // What was fetched plays out; the first entry that must be fetched then cannot be opened.
    let failedAt: string | null = null;
    let silentSince: number | null = null;
    let wrong = 0;
    const end = Date.now() + 15_000;
    let settled = false;
    const seen: string[] = [];
    while (Date.now() < end) {
      const st = await status();
      const shown = await barShowsPlaying();
      seen.push(`${JSON.stringify(st)} ${await nowTitle()} ${shown ? 'shows playing' : 'shows stopped'}`);
      silentSince = st.playing ? null : (silentSince ?? Date.now());
      // The bar lags the engine by a poll or two at most.
      if (shown && silentSince !== null && Date.now() - silentSince > 1500) wrong += 1;
      if (!st.playing && !st.loading && st.error && !shown) {
        failedAt = await nowTitle();
        settled = true;
        break;
      }
      await sleep(150);
    }
    expect(wrong, seen.join('\n')).toBe(0);
    expect(settled, seen.slice(-5).join('\n')).toBe(true);
    // It stays there: no walk through the queue while the server is away, and Play tries the same entry.
    await bar().getByTitle('Play', { exact: true }).click();
    await sleep(2500);
    expect(await nowTitle()).toBe(failedAt);
    expect(await barShowsPlaying()).toBe(false);
    expect((await status()).playing).toBe(false);

    await serverBack();
    await server.admin.clearRequests();
    await bar().getByTitle('Play', { exact: true }).click();
    await expect.poll(async () => (await status()).playing, { timeout: 20_000 }).toBe(true);
    expect(await nowTitle()).toBe(failedAt);
    await expect.poll(barShowsPlaying, { timeout: 5_000 }).toBe(true);
    const entry = ((await server.request('GET', '/library/tracks')).json() as { id: number; title: string }[]).find((t) => t.title === failedAt)!;
    const streams = (await server.admin.requests()).filter((r: { path: string }) => r.path.startsWith('/stream/'));
    // The entry itself is fetched again (the next one may be fetched beside it, for the hand-over).
    expect(streams.map((r: { path: string }) => r.path)).toContain(`/stream/${entry.id}`);
  });

  it('signing out stops the engine and empties the media controls; the next user starts with nothing playing', async () => {
    await expect.poll(async () => (await status()).playing, { timeout: 20_000 }).toBe(true);
    await expect.poll(async () => (await loopbackJson('/control/state'))?.track?.title, { timeout: 10_000 }).toBeTruthy();
    await page.getByTitle('Settings', { exact: true }).click();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByPlaceholder('Device token').waitFor({ timeout: 20_000 });
    await expect.poll(async () => (await status()).playing, { timeout: 5_000 }).toBe(false);
    const state = await loopbackJson('/control/state');
    expect([state.track, state.playing]).toEqual([null, false]);
    const mpris = () => {
      try {
        return execFileSync('playerctl', ['--player=nuvexmusic', 'metadata', '--format', '{{title}}|{{status}}'], { encoding: 'utf8' }).trim();
      } catch {
        return 'no player';
      }
    };
    expect(mpris()).toBe('|Paused');

    // Another user signs in: the bar is empty and Play starts nothing the engine still holds.
    const other = (await server.admin.issueToken('ann')) as string;
    await page.getByPlaceholder('Device token').fill(other);
    await page.getByRole('button', { name: 'Connect' }).click();
    await bar().waitFor();
    await bar().getByTitle('Play', { exact: true }).click();
    await sleep(1500);
    expect((await status()).playing).toBe(false);
    expect(await page.getByTestId('now-title').count()).toBe(0);
    expect(mpris()).toBe('|Paused');
  });
});
