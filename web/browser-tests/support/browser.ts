import { chromium, type Browser } from 'playwright-core';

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
