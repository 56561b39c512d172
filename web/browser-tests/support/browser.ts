import { chromium, type Browser, type BrowserContext } from 'playwright-core';

// This machine has no network: chromium must not try to reach anything on its own.
// Playwright gives every launch a fresh temporary profile.
const OFFLINE_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.NUVEX_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: OFFLINE_FLAGS,
  });
}

/** Marks the page as running inside the desktop shell, as the shell's own injected marker does. */
export async function addDesktopMarker(ctx: BrowserContext): Promise<void> {
  await ctx.addInitScript(() => Object.defineProperty(window, '__NUVEX_DESKTOP__', { value: Object.freeze({}) }));
}
