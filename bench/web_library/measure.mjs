import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const require = createRequire(resolve(process.env.NODE_PATH ?? '.', 'x.js'));
const { chromium } = require('playwright-core');
const root = resolve(import.meta.dirname, '../..');
const { startMusicServer } = await import(resolve(root, 'testing/music-server/harness.js'));
const { bareChromium } = await import(resolve(import.meta.dirname, 'bare-chromium.mjs'));

const [dist, roundsText] = process.argv.slice(2);
const rounds = Math.max(1, Number(roundsText) || 5);
const LARGE = 20_000;
// The two libraries are served side by side, so that their rounds can take turns: a machine whose
// load changes during the run then weighs on both alike.
const server = await startMusicServer({ args: ['--web-root', dist] });
const demoServer = await startMusicServer({ args: ['--web-root', dist] });
const executablePath = process.env.NUVEX_CHROMIUM ?? '/usr/bin/chromium';
const args = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'];
const viewport = { width: 1280, height: 840 };
const browser = await chromium.launch({ executablePath, headless: true, args });
// Playwright's own switches that bear on timing or layout, so that both browsers draw alike.
const bare = await bareChromium(executablePath, [...args, '--hide-scrollbars', '--mute-audio', '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows', '--disable-renderer-backgrounding'], viewport);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

// In the page: runs an action, then waits until the result is laid out and a frame has passed.
const untilDrawn = (page, action, arg) =>
  page.evaluate(
    async ([source, a]) => {
      const t0 = performance.now();
      await new Function('a', `return (${source})(a)`)(a);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    },
    [action.toString(), arg],
  );
const waitFor = (page, selector) => page.waitForSelector(selector, { timeout: 60_000 });

const home = (srv, view) => `${srv.info.lanUrl}/?tok=${srv.info.token}${view ? `&view=${view}` : ''}`;

// The app menu's "Refresh library" does what the 30 s refresh does. Frames are watched from the
// click until well after the server answered the tracks request (on a loaded machine that can take
// longer than any fixed wait); the longest gap between two is the result.
async function refreshRound(page, srv) {
  const lastAsked = async () => (await srv.admin.requests('/library/tracks')).at(-1)?.at ?? 0;
  const asked = await lastAsked();
  await page.evaluate(async () => {
    const w = (window.__refreshWatch = { worst: 0, running: true });
    let last = performance.now();
    const watch = () => {
      const now = performance.now();
      w.worst = Math.max(w.worst, now - last);
      last = now;
      if (w.running) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    document.querySelector('.page').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 600, clientY: 300 }));
    await new Promise((ok) => setTimeout(ok, 50));
    [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.includes('Refresh library')).click();
  });
  const until = performance.now() + 30_000;
  while ((await lastAsked()) === asked && performance.now() < until) await new Promise((ok) => setTimeout(ok, 50));
  await new Promise((ok) => setTimeout(ok, 1500));
  return page.evaluate(() => {
    window.__refreshWatch.running = false;
    return window.__refreshWatch.worst;
  });
}

async function round(srv) {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport });
  const page = await ctx.newPage();
  const r = {};
  await page.goto(home(srv, 'songs'));
  await waitFor(page, '.page .row');

  const clickTab = (name, ready) => async () => {
    await page.locator('.tabs button', { hasText: name }).first().waitFor();
    const ms = await untilDrawn(page, (n) => [...document.querySelectorAll('.tabs button')].find((b) => b.textContent === n).click(), name);
    await waitFor(page, ready);
    return ms;
  };
  r.albumsTab = await clickTab('Albums', '.page .card')();
  r.songsTab = await clickTab('Songs', '.page .row')();

  // Each step scrolls the page: where the list is too short to go on (the demo's rows fit in about
  // one step), it goes back to the top, so the peer's frames are scrolled frames too.
  const frames = await page.evaluate(async () => {
    const el = document.querySelector('.page');
    const gaps = [];
    let last = performance.now();
    for (let i = 0; i < 90; i++) {
      el.scrollTop = el.scrollTop + 240 > el.scrollHeight - el.clientHeight && el.scrollTop > 0 ? 0 : el.scrollTop + 240;
      await new Promise((ok) => requestAnimationFrame(ok));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    el.scrollTop = 0;
    return gaps.slice(5);
  });
  r.scrollP95 = p95(frames);

  const type = (text) =>
    untilDrawn(page, (t) => {
      const box = document.querySelector('input[placeholder="Search your library"]');
      box.value = t;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
  r.keystroke = Math.max(await type('s'), await type('so'));
  await type('');
  await waitFor(page, '.page .row');

  r.rating = await untilDrawn(page, () => document.querySelector('.page .row .fav').click());

  // The first refresh brings the rating, which the page already shows; the second brings nothing new.
  r.refreshChanged = await refreshRound(page, srv);
  r.refresh = await refreshRound(page, srv);
  await ctx.close();
  return r;
}

async function playlistRound(name) {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport });
  const page = await ctx.newPage();
  await page.goto(home(server));
  const entry = page.locator('.side .pl', { hasText: name });
  await entry.waitFor({ timeout: 60_000 });
  let t0 = performance.now();
  await entry.click();
  await page.locator('.page h1', { hasText: name }).waitFor();
  await waitFor(page, '.page .entry .row');
  const open = performance.now() - t0;
  const titles = () => page.locator('.page .row .title').allTextContents();
  const before = await titles();
  t0 = performance.now();
  await page.locator('.page .entry').nth(0).dragTo(page.locator('.page .entry').nth(2));
  await page.waitForFunction((first) => document.querySelector('.page .row .title')?.textContent !== first, before[0]);
  const drag = performance.now() - t0;
  await ctx.close();
  return { open, drag };
}

/** The medians of `fn`'s results on each server, their rounds taking turns, after one to warm up. */
async function alternating(fn, servers) {
  const runs = servers.map(() => []);
  for (let i = 0; i <= rounds; i++) {
    for (const [j, srv] of servers.entries()) {
      const r = await fn(srv);
      if (i > 0) runs[j].push(r); // the first warms the page's caches and the double
    }
  }
  return runs.map((rs) => {
    if (typeof rs[0] === 'number') return median(rs);
    const out = {};
    for (const k of Object.keys(rs[0])) out[k] = median(rs.map((x) => x[k]));
    return out;
  });
}

async function measurePlaylist(name) {
  await server.admin.reset({ librarySize: LARGE });
  const runs = [];
  for (let i = 0; i < rounds; i++) {
    runs.push(await playlistRound(name));
    await server.admin.reset({ librarySize: LARGE }); // the drag changed the order
  }
  return { open: median(runs.map((x) => x.open)), drag: median(runs.map((x) => x.drag)) };
}

// A station whose rows are all library tracks, handed out as the current one; the server's "radio"
// event then has the page refresh the library and take the rows into its queue.
async function stationRound(rows) {
  await server.admin.reset({ librarySize: LARGE });
  const tracks = (await server.request('GET', '/library/tracks')).json().filter((t) => !t.origin).slice(0, rows);
  const station = {
    id: 1, kind: 'dj', seed: {}, status: 'active', position: 0, curating: false, direction: '', playlist_id: null,
    tracks: tracks.map((t, i) => ({ row_id: i + 1, track_id: t.id, state: 'ready', position: i, title: t.title, artist: t.artist, reason: '' })),
  };
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport });
  const page = await ctx.newPage();
  await page.goto(home(server, 'songs'));
  await waitFor(page, '.page .row');
  // After the sign-in's own look at the radio (which never starts playback), the station the user
  // starts is this one.
  const pause = () => new Promise((ok) => setTimeout(ok, 50));
  while ((await server.admin.requests('/radio/current')).length === 0 || (await server.admin.eventClients()) === 0) await pause();
  await server.admin.fault({ path: '/radio/current', mount: 'cloud', method: 'GET', status: 200, body: station });
  await page.locator('.side button', { hasText: 'Radio' }).click();
  const start = page.locator('.page button', { hasText: 'Start the DJ' });
  await start.waitFor();
  const t0 = performance.now();
  await start.click();
  await page.waitForFunction((title) => document.querySelector('[data-testid=now-title]')?.textContent === title, tracks[0].title, { timeout: 60_000 });
  const ms = performance.now() - t0;
  await ctx.close();
  await server.admin.clearFaults();
  return ms;
}

// The Audiobooks tab, then the page of its author with the most books.
async function booksRound(srv) {
  const author = srv === server ? 'P. Longshelf' : 'E. Marlow';
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport });
  const page = await ctx.newPage();
  await page.goto(home(srv, 'artists'));
  // From the library drawn (its artist cards): sign-in has its own row.
  await waitFor(page, '.page .card');
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0))));
  const t0 = performance.now();
  await page.locator('.tabs button', { hasText: 'Audiobooks' }).click();
  await page.locator('.page .card', { hasText: author }).click();
  await page.locator('.page h1', { hasText: author }).waitFor();
  // The page draws the cards near the visible part: its first two, then a frame.
  await page.waitForFunction(() => document.querySelectorAll('.page .card').length >= 2, null, { timeout: 60_000 });
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0))));
  const ms = performance.now() - t0;
  await ctx.close();
  return ms;
}

async function medianOf(fn) {
  await fn(); // warm up
  const runs = [];
  for (let i = 0; i < rounds; i++) runs.push(await fn());
  return median(runs);
}

const GOALS = [
  ['sign-in to library', 'signIn', 1.5],
  ['Albums tab switch', 'albumsTab', 2],
  ['Songs tab switch', 'songsTab', 2],
  ['scroll frame p95', 'scrollP95', 1.5],
  ['keystroke to results', 'keystroke', 3],
  ['rating click', 'rating', 3],
  ['longest frame of an unchanged refresh', 'refresh', 3],
  ['longest frame of a refresh bringing a rating (no goal of its own; held to the same)', 'refreshChanged', 3],
];
try {
  await server.admin.reset({ librarySize: LARGE });
  const [largeSignIn, demoSignIn] = await alternating((srv) => bare.firstRow(home(srv, 'songs')), [server, demoServer]);
  const [large, demo] = await alternating(round, [server, demoServer]);
  large.signIn = largeSignIn;
  demo.signIn = demoSignIn;
  const bigList = await measurePlaylist('Everything Long');
  const smallList = await measurePlaylist('Evening');
  const bigStation = await medianOf(() => stationRound(50));
  const smallStation = await medianOf(() => stationRound(5));
  await server.admin.reset({ librarySize: LARGE });
  const [manyBooks, demoBooks] = await alternating(booksRound, [server, demoServer]);
  let met = true;
  const line = (label, a, b, goal) => {
    const ratio = a / b;
    met &&= ratio <= goal;
    console.log(`${label}\t${LARGE} tracks ${a.toFixed(1)} ms\tdemo ${b.toFixed(1)} ms\tratio ${ratio.toFixed(2)}\tgoal ≤ ${goal}\t${ratio <= goal ? 'goal met' : 'goal not met'}`);
  };
  for (const [label, key, goal] of GOALS) line(label, large[key], demo[key], goal);
  line('2,000-entry playlist page (peer: 3 entries)', bigList.open, smallList.open, 2);
  line('drag in it (peer: 3 entries)', bigList.drag, smallList.drag, 2);
  line('adopting a 50-row station (peer: 5 rows)', bigStation, smallStation, 2);
  line('Audiobooks tab and an author page with 333 books (peer: the demo, 2)', manyBooks, demoBooks, 2);
  console.log(`all\t${met ? 'goal met' : 'goal not met'}\t(${rounds} rounds, medians)`);
} finally {
  // Each is stopped even when another fails to stop.
  for (const stopped of await Promise.allSettled([browser.close(), bare.close(), server.stop(), demoServer.stop()])) {
    if (stopped.status === 'rejected') {
      console.error(`web_library: ${stopped.reason}`);
      process.exitCode = 1;
    }
  }
}
