import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Browser, Page, Request } from 'playwright-core';
import { launchBrowser } from './support/browser';

// The pop-up, mini player and widget pages as the loopback server serves them, in chromium. The
// server is the program's own (its mailbox and companion routes, no windows); the tests post to
// it what the main window would.
const serverPath = resolve(
  process.env.NUVEX_BUILD_DIR ?? resolve(import.meta.dirname, '../../build'),
  'nuvex-companion-page-server',
);

interface PageServer {
  base: string;
  post(path: string, body: unknown): Promise<void>;
  stop(): void;
}

async function startServer(origins: string[] = []): Promise<PageServer> {
  const child: ChildProcess = spawn(serverPath, origins, { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<string>((done, fail) => {
    createInterface({ input: child.stdout! }).once('line', done);
    child.once('exit', () => fail(new Error('the page server ended')));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    async post(path, body) {
      await fetch(base + path, { method: 'POST', body: JSON.stringify(body) });
    },
    stop: () => child.kill('SIGTERM'),
  };
}

// Every POST the page sends, with its body.
function recordPosts(page: Page): { path: string; body: unknown }[] {
  const posts: { path: string; body: unknown }[] = [];
  page.on('request', (r: Request) => {
    if (r.method() !== 'POST') return;
    const text = r.postData();
    posts.push({ path: new URL(r.url()).pathname, body: text ? JSON.parse(text) : null });
  });
  return posts;
}

const track = (extra: Record<string, unknown> = {}) => ({
  track: { id: 1, title: 'Night Drive', artist: 'The Loopbacks', album: '127', state: 'favorited' },
  artUrl: '',
  playing: false,
  position: 0,
  duration: 200,
  volume: 0.5,
  accent: '#00ff00',
  ...extra,
});

describe.skipIf(!existsSync(serverPath))('companion pages', () => {
  let server: PageServer;
  let second: PageServer;
  let browser: Browser;

  beforeAll(async () => {
    server = await startServer();
    second = await startServer([server.base]);
    browser = await launchBrowser();
  }, 120_000);
  afterAll(async () => {
    await browser?.close();
    server?.stop();
    second?.stop();
  });

  // The widget talks to 127.0.0.1:17600 unless told otherwise; here the server is elsewhere.
  async function open(path: string, width: number, height: number): Promise<Page> {
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto(server.base + path + (path === '/edge' ? `?base=${encodeURIComponent(server.base)}` : ''));
    return page;
  }

  it('pop-up: shows each payload once, by its seq, and its texts as text', async () => {
    const page = await open('/toast', 380, 96);
    const set = (d: unknown) => page.evaluate((p) => (window as unknown as { __setToast(d: unknown): void }).__setToast(p), d);
    await set({ seq: 0, title: 'zero' });
    expect(await page.locator('#title').textContent()).toBe('');
    await set({ seq: 2, title: '<b>bold</b>', artist: 'A & B', accent: '#123456', art: '', clickable: true });
    expect(await page.locator('#title').textContent()).toBe('<b>bold</b>');
    expect(await page.locator('#title b').count()).toBe(0);
    expect(await page.locator('#artist').textContent()).toBe('A & B');
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim())).toBe('#123456');
    expect(await page.locator('#art').isVisible()).toBe(false);
    await set({ seq: 2, title: 'same seq' });
    expect(await page.locator('#title').textContent()).toBe('<b>bold</b>');
    await set({ seq: 3, title: 'next', art: `${server.base}/resources/ghost.png`, accent: '' });
    expect(await page.locator('#title').textContent()).toBe('next');
    expect(await page.locator('#art').isVisible()).toBe(true);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim())).toBe('#123456');
    await page.close();
  });

  it('mini player: the live track, its marks, seek, no drag from a control, and artwork cleared', async () => {
    const page = await open('/mini', 420, 128);
    const posts = recordPosts(page);
    await expect.poll(() => page.locator('#title').textContent()).toBe('Nothing playing');
    await server.post('/control/state', track({ artUrl: `${server.base}/resources/ghost.png` }));
    await expect.poll(() => page.locator('#title').textContent()).toBe('Night Drive');
    expect(await page.locator('#like').getAttribute('class')).toBe('on');
    expect(await page.locator('#dislike').getAttribute('class')).not.toBe('on');
    expect(await page.locator('#art').getAttribute('src')).toContain('/resources/ghost.png');

    const bar = (await page.locator('#bar').boundingBox())!;
    await page.mouse.click(bar.x + bar.width * 0.25, bar.y + bar.height / 2);
    await expect.poll(() => posts.filter((p) => p.path === '/control/cmd').length).toBe(1);
    const seek = posts.find((p) => p.path === '/control/cmd')!.body as { action: string; value: number };
    expect(seek.action).toBe('seek');
    expect(seek.value).toBeGreaterThan(48);
    expect(seek.value).toBeLessThan(52);

    // Pressing a button or the bar and moving drags nothing; the artwork drags.
    for (const target of ['#next', '#bar']) {
      const box = (await page.locator(target).boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 30, box.y + 10, { steps: 3 });
      await page.mouse.up();
    }
    expect(posts.filter((p) => p.path === '/mini/drag')).toEqual([]);
    const art = (await page.locator('#art').boundingBox())!;
    await page.mouse.move(art.x + 10, art.y + 10);
    await page.mouse.down();
    await page.mouse.move(art.x + 50, art.y + 30, { steps: 4 });
    await page.mouse.up();
    const moved = () => posts.filter((p) => p.path === '/mini/drag').map((p) => p.body as { dx: number; dy: number });
    await expect.poll(() => moved().reduce((s, d) => s + d.dx, 0)).toBe(40);
    expect(moved().reduce((s, d) => s + d.dy, 0)).toBe(20);

    // A track without artwork shows the grey box again; with no duration the bar sends nothing.
    await server.post('/control/state', track({ track: { id: 2, title: 'No Art' }, duration: 0 }));
    await expect.poll(() => page.locator('#title').textContent()).toBe('No Art');
    expect(await page.locator('#art').getAttribute('src')).toBeNull();
    const before = posts.length;
    await page.mouse.click(bar.x + bar.width * 0.5, bar.y + bar.height / 2);
    await page.waitForTimeout(300);
    expect(posts.length).toBe(before);

    // Six seconds without a post: nothing playing, and the clock stands still.
    await expect.poll(() => page.locator('#title').textContent(), { timeout: 10_000 }).toBe('Nothing playing');
    await page.close();
  }, 30_000);

  it('widget: offline, idle, queue texts, times, library both places', async () => {
    const page = await open('/edge', 1688, 696);
    // The state posted so far went stale long ago, or there is none: offline.
    await expect.poll(() => page.locator('#offline').isVisible(), { timeout: 10_000 }).toBe(true);
    expect(await page.locator('#offline').textContent()).toContain('Open Nuvex Music on this PC to take control.');

    await server.post('/control/library', {
      version: 'v1',
      totalCount: 120,
      favoritesCount: 0,
      playlists: [
        { id: 7, name: 'Discovery Weekly', count: 30 },
        { id: 8, name: '<i>Mine</i>', count: 3 },
      ],
      recents: [],
      artists: [{ name: 'Zed', count: 4 }],
      albums: [{ albumArtist: 'Zed', album: 'Alpha', artUrl: '' }],
    });
    await server.post('/control/state', { track: null, volume: 0.25, libraryVersion: 'v1' });
    await expect.poll(() => page.locator('#offline').isVisible()).toBe(false);
    expect(await page.locator('#idle').textContent()).toContain('Pick something on the right.');
    expect(await page.locator('#volFill').evaluate((e) => (e as HTMLElement).style.width)).toBe('25%');
    expect(await page.locator('#queueList').textContent()).toBe('The queue needs Nuvex Music 0.4.0 or newer on the PC.');
    await expect.poll(() => page.locator('#tabContent').textContent()).toContain('Discovery Weekly30 fresh picks');
    expect(await page.locator('#tabContent').textContent()).not.toContain('Favorites');
    await page.getByText('Playlists', { exact: true }).click();
    expect(await page.locator('#tabContent .brow').first().textContent()).toContain('✦Discovery Weekly30 songs');
    expect(await page.locator('#tabContent i').count()).toBe(0);
    expect(await page.locator('#tabContent').textContent()).toContain('<i>Mine</i>');

    await server.post('/control/state', track({ queue: [], position: 3725, duration: 4000 }));
    await expect.poll(() => page.locator('#queueList').textContent()).toBe('Queue is empty — start something.');
    await expect.poll(() => page.locator('#pos').textContent()).toBe('62:05');
    expect(await page.locator('#artist').textContent()).toBe('The Loopbacks — 127');
    const queue = [1, 2, 3].map((id) => ({ id, title: `T${id}`, artist: 'A', artUrl: '' }));
    await server.post('/control/state', track({ queue }));
    await expect.poll(() => page.locator('#queueHead').textContent()).toBe('Up next · 3');
    await page.close();
  }, 30_000);

  it('widget: layout modes, swipes, seek, the hidden library and solo browsing', async () => {
    // The main window posts its state every second; without it the widget goes offline.
    const fresh = () => server.post('/control/state', track({ queue: [] }));
    await fresh();
    const keeper = setInterval(fresh, 1000);
    try {
      await server.post('/control/library', {
        version: 'v1',
        totalCount: 120,
        favoritesCount: 0,
        playlists: [
          { id: 7, name: 'Discovery Weekly', count: 30 },
          { id: 8, name: '<i>Mine</i>', count: 3 },
        ],
        recents: [],
        artists: [{ name: 'Zed', count: 4 }],
        albums: [{ albumArtist: 'Zed', album: 'Alpha', artUrl: '' }],
      });
      await server.post('/control/state', track({ queue: [] }));
      const mode = async (width: number, height: number) => {
        const page = await open('/edge', width, height);
        const cls = await page.locator('#app').getAttribute('class');
        const art = await page.locator('#art').evaluate((e) => parseFloat(getComputedStyle(e).width));
        await page.close();
        return { solo: cls!.includes('solo'), art };
      };
      const wide = await mode(1688, 696);
      expect(wide.solo).toBe(false);
      expect(wide.art).toBeCloseTo(0.46 * 696, 0); // rule A
      expect((await mode(840, 344)).solo).toBe(true);
      expect((await mode(1300, 1000)).solo).toBe(true);
      expect((await mode(1200, 700)).solo).toBe(false);

      const page = await open('/edge', 1688, 696);
      const posts = recordPosts(page);
      await expect.poll(() => page.locator('#title').textContent()).toBe('Night Drive');
      const onQueue = async () => (await page.locator('#strip').getAttribute('class')) === 'page1';
      const swipe = async (from: { x: number; y: number }, dx: number, dy: number) => {
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(from.x + dx, from.y + dy, { steps: 3 });
        await page.mouse.up();
        await page.waitForTimeout(350);
      };
      const pager = (await page.locator('#title').boundingBox())!;
      const start = { x: pager.x + 300, y: pager.y + 10 };
      await swipe(start, -41, 30);
      expect(await onQueue()).toBe(false);
      await swipe(start, -41, 20);
      await expect.poll(onQueue).toBe(true);
      await swipe({ x: start.x - 100, y: start.y }, 41, 20);
      await expect.poll(onQueue).toBe(false);
      await page.locator('.dot[data-page="0"]').click();
      const seek = (await page.locator('#seek').boundingBox())!;
      await swipe({ x: seek.x + 1, y: seek.y + seek.height / 2 }, -80, 0);
      expect(await onQueue()).toBe(false);
      const seeks = posts.filter((p) => (p.body as { action?: string })?.action === 'seek');
      expect(seeks.length).toBe(1);
      expect((seeks[0].body as { value: number }).value).toBeLessThan(1);

      // The library hidden in wide mode stays hidden after a reload.
      await page.getByTitle('Hide library').click();
      expect(await page.locator('#browser').isVisible()).toBe(false);
      expect(await page.locator('#art').evaluate((e) => parseFloat(getComputedStyle(e).width))).toBeCloseTo(0.74 * 696, 0);
      await page.reload();
      expect(await page.locator('#browser').isVisible()).toBe(false);
      await page.getByTitle('Show library').click();
      expect(await page.locator('#browser').isVisible()).toBe(true);
      await page.close();

      // Solo: the library opens in place of the deck, an album tile plays and returns to the deck.
      const solo = await open('/edge', 840, 344);
      await solo.getByTitle('Library', { exact: true }).click();
      expect(await solo.locator('#deck').isVisible()).toBe(false);
      await solo.getByText('Albums', { exact: true }).click();
      expect(await solo.locator('#browser').isVisible()).toBe(true);
      await solo.locator('.grid .tile').first().click();
      expect(await solo.locator('#deck').isVisible()).toBe(true);
      await solo.close();
    } finally {
      clearInterval(keeper);
    }
  }, 120_000);

  it('widget: ?base= sends every request to that server', async () => {
    const page = await browser.newPage({ viewport: { width: 1688, height: 696 } });
    const hosts = new Set<string>();
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname.startsWith('/control/')) hosts.add(url.origin);
    });
    await second.post('/control/state', track({ track: { id: 9, title: 'From Second' } }));
    await page.goto(`${server.base}/edge?base=${encodeURIComponent(second.base)}`);
    await expect.poll(() => page.locator('#title').textContent()).toBe('From Second');
    await page.locator('#next').click();
    await page.waitForTimeout(1200);
    expect([...hosts]).toEqual([second.base]);
    await page.close();
  });
});
