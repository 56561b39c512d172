import { resolve } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { startMusicServer, type MusicServer } from '../../../testing/music-server/harness.js';

export const dist = process.env.NUVEX_DIST ?? resolve(import.meta.dirname, '../../../build/dist');

/** The music-server double serving the built page at its LAN root, so the page talks to "/api" on its own origin. */
export function startDoubleWithPage(args: string[] = []): Promise<MusicServer> {
  return startMusicServer({ args: ['--web-root', dist, ...args] });
}

/** A fresh context that trusts the double's certificate (made at its start) and a page in it. */
export async function openPage(browser: Browser, init?: (ctx: BrowserContext) => Promise<void>): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 840 } });
  await init?.(ctx);
  const page = await ctx.newPage();
  return { ctx, page };
}

export type { MusicServer };
