// A chromium driven over its DevTools pipe with only the Page, Runtime and Emulation domains. The
// sign-in is timed here, not in a Playwright page: Playwright turns on the DevTools network agent
// in every page and worker, which keeps and decodes each response body whole, and for the 4 MB
// library reply that costs the worker hundreds of milliseconds that no user's browser spends.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// Stamps the first frame drawn after a track row is in the page, in the page's own clock (zero at
// the start of the navigation).
const STAMP = `new MutationObserver((_, seen) => {
  if (!document.querySelector('.page .row')) return;
  seen.disconnect();
  requestAnimationFrame(() => setTimeout(() => (window.__firstRow = performance.now()), 0));
}).observe(document, { childList: true, subtree: true });`;

/** @param {string} executable  @param {string[]} args  @param {{width: number, height: number}} viewport */
export async function bareChromium(executable, args, viewport) {
  const profile = await mkdtemp(join(tmpdir(), 'nuvex-bench-chromium-'));
  const child = spawn(executable, [...args, '--headless', '--ignore-certificate-errors', '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
  });
  const waiting = new Map();
  const exited = new Promise((resolve) => child.once('exit', resolve)).then(() => {
    for (const w of waiting.values()) w.reject(new Error('chromium exited'));
  });
  let text = '';
  let ids = 0;
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (chunk) => {
    text += chunk;
    for (let end; (end = text.indexOf('\0')) >= 0; text = text.slice(end + 1)) {
      const m = JSON.parse(text.slice(0, end));
      const w = waiting.get(m.id);
      if (!w) continue; // an event: none is asked for
      waiting.delete(m.id);
      if (m.error) w.reject(new Error(`${w.method}: ${m.error.message}`));
      else w.resolve(m.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = ++ids;
      waiting.set(id, { method, resolve, reject });
      child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });

  return {
    /** Opens `url` in a fresh context; resolves with the page's time to its first track row drawn. */
    async firstRow(url, timeoutMs = 60_000) {
      const { browserContextId } = await send('Target.createBrowserContext');
      try {
        const { targetId } = await send('Target.createTarget', { url: 'about:blank', browserContextId });
        const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
        await send('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: false }, sessionId);
        await send('Page.enable', {}, sessionId);
        await send('Page.addScriptToEvaluateOnNewDocument', { source: STAMP }, sessionId);
        await send('Page.navigate', { url }, sessionId);
        const until = performance.now() + timeoutMs;
        while (performance.now() < until) {
          // Between documents there is no context to evaluate in: asked again.
          const reply = await send('Runtime.evaluate', { expression: 'window.__firstRow ?? null', returnByValue: true }, sessionId).catch(() => null);
          if (typeof reply?.result?.value === 'number') return reply.result.value;
          await sleep(20);
        }
        throw new Error(`no track row drawn within ${timeoutMs} ms at ${url}`);
      } finally {
        await send('Target.disposeBrowserContext', { browserContextId });
      }
    },
    async close() {
      child.kill();
      await exited;
      // Its helper processes can still be writing there for a moment after the browser exits.
      await rm(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}
