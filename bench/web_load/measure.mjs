import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const require = createRequire(resolve(process.env.NODE_PATH ?? '.', 'x.js'));
const { chromium } = require('playwright-core');
const root = resolve(import.meta.dirname, '../..');
const { startMusicServer } = await import(resolve(root, 'testing/music-server/harness.js'));

const [dist, roundsText] = process.argv.slice(2);
const rounds = Math.max(1, Number(roundsText) || 15);
const server = await startMusicServer({ args: ['--web-root', dist] });
const browser = await chromium.launch({
  executablePath: process.env.NUVEX_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});

async function once(url, ready) {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 840 } });
  const page = await ctx.newPage();
  const t0 = performance.now();
  await page.goto(url);
  await page.getByText(ready, { exact: true }).first().waitFor({ timeout: 30_000 });
  const ms = performance.now() - t0;
  await ctx.close();
  return ms;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];
const origin = server.info.lanUrl;
try {
  await once(`${origin}/`, 'Connect'); // warm the media and certificate caches
  const library = [];
  const signIn = [];
  for (let i = 0; i < rounds; i++) {
    library.push(await once(`${origin}/?tok=${server.info.token}&view=artists`, 'Aurora Lines'));
    signIn.push(await once(`${origin}/`, 'Connect'));
  }
  const m = median(library);
  const peer = median(signIn);
  console.log(`library shown\tmedian ${m.toFixed(1)} ms\tp90 ${p90(library).toFixed(1)} ms\t(${rounds} rounds)`);
  console.log(`peer: sign-in screen\tmedian ${peer.toFixed(1)} ms\tp90 ${p90(signIn).toFixed(1)} ms`);
  console.log(`ratio\t${(m / peer).toFixed(2)}`);
} finally {
  await browser.close();
  await server.stop();
}
