import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Request } from 'playwright-core';
import { addDesktopMarker, launchBrowser } from './support/browser';
import { serveFolder, type StaticServer } from './support/static-server';
import { dist } from './support/music-server';

// The built page from a plain static server. For the API base tests every request to an API is
// refused here (no native side runs), so the page must come up on its unreachable screen.
describe('built page', () => {
  let server: StaticServer;
  let browser: Browser;

  beforeAll(async () => {
    server = await serveFolder(dist);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('loads with its title and the app element', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/`);
    expect(await page.title()).toBe('Nuvex Music');
    expect(await page.locator('#app').count()).toBe(1);
    await page.close();
  });

  it.each([
    [true, 'http://127.0.0.1:17600'],
    [false, '/api'],
  ])('marker %s: the page talks to %s', async (marked, base) => {
    const ctx = await browser.newContext();
    if (marked) await addDesktopMarker(ctx);
    await ctx.addInitScript(() => localStorage.setItem('nuvex.volume', '0.5'));
    const seen: Request[] = [];
    await ctx.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(server.origin) && !url.includes('/api/')) return route.continue();
      seen.push(route.request());
      return route.abort('connectionrefused');
    });
    const page = await ctx.newPage();
    await page.goto(`${server.origin}/?tok=t1`);
    await page.getByText("Can't reach the server — reconnecting…").waitFor();
    const apiBase = marked ? base : `${server.origin}${base}`;
    const verify = seen.find((r) => r.url() === `${apiBase}/auth/verify`);
    expect(verify?.method()).toBe('POST');
    expect(verify?.headers().authorization).toBe('Bearer t1');
    if (marked) {
      // The user's volume goes to the engine at start, without the device token.
      const first = seen.find((r) => r.url().endsWith('/player/cmd'));
      expect(first?.postDataJSON()).toEqual({ action: 'volume', value: 0.5 });
      expect(first?.headers().authorization).toBeUndefined();
      await expect.poll(() => seen.some((r) => r.url() === `${base}/player/status`)).toBe(true);
    } else {
      expect(seen.every((r) => !r.url().includes('/player/'))).toBe(true);
    }
    await ctx.close();
  });

  it('sends the stored volume again once the loopback port opens after the page', async () => {
    const ctx = await browser.newContext();
    await addDesktopMarker(ctx);
    await ctx.addInitScript(() => localStorage.setItem('nuvex.volume', '0.3'));
    let portOpen = false;
    const volumes: unknown[] = [];
    await ctx.route('http://127.0.0.1:17600/**', (route) => {
      const req = route.request();
      if (!portOpen) return route.abort('connectionrefused');
      if (req.url().endsWith('/player/cmd')) volumes.push(req.postDataJSON());
      if (req.url().endsWith('/player/status'))
        return route.fulfill({ json: { playing: false, position: 0, duration: 0, ended: false, trackGen: 0 } });
      return route.abort('connectionrefused');
    });
    const page = await ctx.newPage();
    await page.goto(`${server.origin}/`);
    await page.getByPlaceholder('Device token').waitFor();
    expect(volumes).toEqual([]);
    portOpen = true;
    await expect.poll(() => volumes, { timeout: 10_000 }).toEqual([{ action: 'volume', value: 0.3 }]);
    await ctx.close();
  });
});
