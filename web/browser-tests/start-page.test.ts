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

  it('counts clicks on the start page', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/`);
    const button = page.getByRole('button');
    await expect.poll(() => button.textContent()).toBe('Clicked 0');
    await button.click();
    await button.click();
    expect(await button.textContent()).toBe('Clicked 2');
    expect(await page.title()).toBe('Nuvex Music');
  });
});
