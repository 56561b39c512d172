import { resolve } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { startMusicServer, type MusicServer } from '../../../testing/music-server/harness.js';
import { launchBrowser } from './browser';

export const dist = process.env.NUVEX_DIST ?? resolve(import.meta.dirname, '../../../build/dist');

/** The music-server double serving the built page at its LAN root, so the page talks to "/api" on its own origin. */
export function startDoubleWithPage(args: string[] = []): Promise<MusicServer> {
  // The generated media are kept in the build folder between runs, as the double's own suite does.
  const buildDir = process.env.NUVEX_BUILD_DIR;
  const env: Record<string, string> = buildDir && !process.env.NUVEX_MUSIC_SERVER_CACHE ? { NUVEX_MUSIC_SERVER_CACHE: resolve(buildDir, 'music-server-cache') } : {};
  return startMusicServer({ args: ['--web-root', dist, ...args], env });
}

/** A fresh context that trusts the double's certificate (made at its start) and a page in it. */
export async function openPage(browser: Browser, init?: (ctx: BrowserContext) => Promise<void>): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 840 } });
  await init?.(ctx);
  const page = await ctx.newPage();
  return { ctx, page };
}

export type { MusicServer };

export interface PageSession {
  server: MusicServer;
  browser: Browser;
  ctx: BrowserContext;
  page: Page;
  origin: string;
}

/**
 * One double serving the page and one browser for a test file; every test gets a reset double and
 * a fresh page. Call at the top of the file; the fields are filled once the hooks have run.
 */
export function usePageSession(hooks: {
  beforeAll: (fn: () => Promise<void>) => void;
  afterAll: (fn: () => Promise<void>) => void;
  beforeEach: (fn: () => Promise<void>) => void;
  afterEach: (fn: () => Promise<void>) => void;
}): PageSession {
  const s = {} as PageSession;
  hooks.beforeAll(async () => {
    s.server = await startDoubleWithPage();
    s.browser = await launchBrowser();
    s.origin = s.server.info.lanUrl;
  });
  hooks.afterAll(async () => {
    await s.browser?.close();
    await s.server?.stop();
  });
  hooks.beforeEach(async () => {
    await s.server.admin.reset();
    ({ ctx: s.ctx, page: s.page } = await openPage(s.browser));
  });
  hooks.afterEach(async () => {
    await s.ctx?.close();
  });
  return s;
}
