import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { launchBrowser } from './support/browser';
import { serveFolder, type StaticServer } from './support/static-server';

const dist = process.env.NUVEX_DIST ?? resolve(import.meta.dirname, '../../build/dist');

describe('built page in chromium', () => {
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
  });
});
