import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePageSession } from './support/music-server';

// Radio, the Get page and the audiobooks in a plain browser against the double.
const s = usePageSession({ beforeAll, afterAll, beforeEach, afterEach });
let page: Page;
beforeEach(() => void (page = s.page));

const text = (t: string) => page.getByText(t, { exact: true });
const visible = (t: string, timeout = 10_000) => text(t).first().waitFor({ timeout });
const nowTitle = () => page.getByTestId('now-title').textContent();
const logged = async (path: string, method = 'GET') => (await s.server.admin.requests(path)).filter((e) => e.method === method).length;
const side = (name: string) => page.locator('.side').getByRole('button', { name, exact: true }).click();

async function open(view = '') {
  await page.goto(`${s.origin}/?tok=${s.server.info.token}${view ? `&view=${encodeURIComponent(view)}` : ''}`);
  await visible('Your Library');
  // Stations start playing on the server's "radio" event, so the stream must be open first.
  await expect.poll(() => s.server.admin.eventClients(), { timeout: 10_000 }).toBeGreaterThan(0);
}

describe('radio', () => {
  it("the artist page's Radio names the station and plays its first ready row; Save, then End", async () => {
    await open('artists');
    await page.getByRole('button', { name: /Aurora Lines/ }).first().click();
    await page.getByTitle('A station built around this artist').click();
    await visible('Aurora Lines radio');
    await expect.poll(nowTitle, { timeout: 10_000 }).toBe('Cold Signal');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByPlaceholder('Playlist name…').fill('  Aurora keep  ');
    await page.getByPlaceholder('Playlist name…').press('Enter');
    await page.locator('.side').getByText('Aurora keep').waitFor({ timeout: 10_000 });
    expect(await page.getByRole('button', { name: 'Save', exact: true }).count()).toBe(0);
    await page.getByRole('button', { name: 'End', exact: true }).click();
    await visible('Or start a station from any song or artist — right-click a song, or hit Radio on an artist page.');
    expect(await logged('/radio/1', 'DELETE')).toBe(1);
  });

  it('an entry added with "Add to queue" stays right after the now-playing row when the next played report lands', async () => {
    await open('artists');
    await page.getByRole('button', { name: /Aurora Lines/ }).first().click();
    await page.getByTitle('A station built around this artist').click();
    await expect.poll(nowTitle, { timeout: 10_000 }).toBe('Cold Signal');
    await side('Your Library');
    await page.getByRole('button', { name: 'Songs', exact: true }).click();
    await page.locator('.page .row', { hasText: 'Loose Thread' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Add to queue' }).click();
    const queued = page.locator('.queue .q .txt .clip:first-child');
    await expect.poll(() => queued.allTextContents()).toContain('Loose Thread');
    await page.getByTitle('Next', { exact: true }).click();
    await expect.poll(() => logged('/radio/1/played', 'POST'), { timeout: 10_000 }).toBe(1);
    // The reply adds a row (Breakwater), which shows the station was taken up again.
    await expect.poll(() => queued.allTextContents(), { timeout: 10_000 }).toContain('Breakwater');
    expect((await queued.allTextContents())[0]).toBe('Loose Thread');
    expect(await nowTitle()).toBe('Polar Drift');
  });

  it('a station whose rows are still being picked stays silent until they are curated', async () => {
    await s.server.admin.radioPending(2);
    await open();
    await side('Radio');
    await page.getByRole('button', { name: 'Start the DJ' }).click();
    await visible('DJ');
    await visible('· picking songs…');
    await expect.poll(() => logged('/radio/current'), { timeout: 10_000 }).toBeGreaterThan(0);
    expect(await page.getByTestId('now-title').count()).toBe(0);
    const station = await s.server.admin.curateRadio();
    await expect.poll(nowTitle, { timeout: 10_000 }).toBe(station.tracks[0].title);
    expect(await text('· picking songs…').count()).toBe(0);
  });

  it('a steer reply that arrives after End does not bring the station back', async () => {
    // The server answers the steer late, with the station it would have had.
    const steered = {
      id: 1, kind: 'dj', seed: {}, status: 'active', position: 0, curating: false, direction: 'heavier', playlist_id: null,
      tracks: [{ row_id: 1, track_id: 1, state: 'ready', position: 0, title: 'Cold Signal', artist: 'Aurora Lines', reason: '' }],
    };
    await s.server.admin.fault({ path: '/radio/1/steer', mount: 'cloud', method: 'POST', action: 'status', status: 200, body: steered, delayMs: 1500 });
    await open();
    await side('Radio');
    await page.getByRole('button', { name: 'Start the DJ' }).click();
    await visible('DJ');
    await page.getByPlaceholder('Steer the mood… (chill / heavier / 90s only)').fill('heavier');
    const reply = page.waitForResponse((r) => r.url().endsWith('/radio/1/steer'));
    await page.getByRole('button', { name: 'Steer' }).click();
    await page.getByRole('button', { name: 'End', exact: true }).click();
    await visible('Start the DJ');
    await reply;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    expect(await text('DJ').count()).toBe(0);
    expect(await text('steered: heavier').count()).toBe(0);
  });
});

describe('the Get page', () => {
  const searchBox = () => page.getByPlaceholder('Song, album, or artist');
  async function getSong() {
    await open();
    await side('Get');
    await searchBox().fill('mira');
    await page.locator('.line', { hasText: 'Sunroom Demo' }).getByRole('button', { name: 'Get', exact: true }).click();
    await visible('Queued — 1 ahead');
  }

  it('typing quickly sends one search, after the last key', async () => {
    await open();
    await side('Get');
    // The last key's time as the page saw it: the reply to the typing reaches this process late
    // on a busy machine, which would shorten the measured wait.
    await searchBox().evaluate((el) => el.addEventListener('input', () => ((window as unknown as { lastInput: number }).lastInput = Date.now())));
    await searchBox().pressSequentially('mira', { delay: 60 });
    const typed = await page.evaluate(() => (window as unknown as { lastInput: number }).lastInput);
    await visible('Top result');
    const searches = await s.server.admin.requests('/catalog/search');
    expect(searches.map((e) => e.query)).toEqual(['q=mira']);
    expect(searches[0].at - typed).toBeGreaterThanOrEqual(200);
  });

  it('a get moves through its states and refreshes the library once when done', async () => {
    await getSong();
    for (const [change, shown] of [
      [{ state: 'downloading', progress: 40 }, 'Downloading 40%'],
      [{ state: 'importing', progress: 100 }, 'Adding to library…'],
    ] as const) {
      await s.server.admin.advanceRequest(1, change);
      await visible(shown);
    }
    const before = await logged('/library/tracks');
    const polls = await logged('/catalog/requests');
    await s.server.admin.advanceRequest(1, { state: 'done', progress: 100 });
    await visible('In your library');
    await expect.poll(() => logged('/catalog/requests'), { timeout: 10_000 }).toBeGreaterThanOrEqual(polls + 3);
    expect(await logged('/library/tracks')).toBe(before + 1);
  });

  it('a cancelled request leaves the list', async () => {
    await getSong();
    await page.getByTitle('Cancel').click();
    await text('Your requests').waitFor({ state: 'detached', timeout: 10_000 });
    expect((await s.server.admin.state()).requests.map((r: { state: string }) => r.state)).toEqual(['cancelled']);
  });

  it('no request poll comes after leaving the page', async () => {
    await open();
    await side('Get');
    await expect.poll(() => logged('/catalog/requests'), { timeout: 10_000 }).toBeGreaterThanOrEqual(2);
    await side('Home');
    const polls = await logged('/catalog/requests');
    await page.waitForTimeout(2500);
    expect(await logged('/catalog/requests')).toBe(polls);
  });

  it('Books: the series marks the next one up, and a refused get shows "Get" again', async () => {
    await s.server.admin.fault({ path: '/books/get', mount: 'cloud', method: 'POST', status: 500 });
    await open();
    await side('Get');
    await page.getByRole('button', { name: 'Books', exact: true }).click();
    await page.getByPlaceholder('Book, author, or series').fill('marlow');
    await page.getByRole('button', { name: /^The Lighthouse Keeper/ }).click();
    await visible('In your library');
    const next = page.locator('.line.next');
    await expect.poll(() => next.textContent()).toContain('3. The Drowned Bell');
    expect(await next.textContent()).toContain('E. Marlow · next up');
    const button = next.getByRole('button', { name: 'Get', exact: true });
    await button.click();
    await expect.poll(() => logged('/books/get', 'POST')).toBe(1);
    await expect.poll(() => button.isEnabled()).toBe(true);
    expect(await button.textContent()).toBe('Get');
  });

  it('the playlist builder sends "~1 hour" as count null and minutes 60', async () => {
    await open();
    await side('Get');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await page.getByPlaceholder('What should it feel like? e.g. "rainy 90s r&b"').fill('rainy 90s r&b');
    await page.getByPlaceholder('Playlist name').fill('Rain');
    await page.getByLabel('Size').selectOption('~1 hour');
    await page.getByRole('button', { name: 'Build playlist' }).click();
    await visible("Built! It's in your playlists.");
    const [sent] = await s.server.admin.requests('/playlists/generate');
    expect(sent.body).toEqual({ prompt: 'rainy 90s r&b', name: 'Rain', count: null, minutes: 60, allow_new: false });
  });
});

describe('audiobooks', () => {
  async function openBooks() {
    await open();
    await side('Your Library');
    await page.getByRole('button', { name: 'Audiobooks', exact: true }).click();
  }

  it('the tab shows the author with the book count; the author page lists the series in order', async () => {
    await openBooks();
    const card = page.locator('.card', { hasText: 'E. Marlow' });
    expect(await card.locator('.dim').textContent()).toBe('2 books');
    await card.click();
    await visible('Coastal Tales');
    expect(await page.locator('.page .card strong').allTextContents()).toEqual(['The Lighthouse Keeper', 'Harbour Nights']);
    expect(await page.locator('.page .card .dim').allTextContents()).toEqual(['Book 1 · resume', 'Book 2']);
    expect(await text('2 books · 1 series').count()).toBe(1);
  });

  it('bookmarks follow an add and a remove', async () => {
    await openBooks();
    await page.locator('.card', { hasText: 'E. Marlow' }).click();
    await page.locator('.card', { hasText: 'Harbour Nights' }).click();
    await visible('Chapters 2');
    await page.locator('.page .actions').getByRole('button', { name: 'Play', exact: true }).click();
    await page.getByTitle('Bookmark this spot').click();
    const mark = page.locator('.row', { hasText: /^Ch 1 · Bookmark · 0:0\d/ });
    await mark.waitFor({ timeout: 10_000 });
    await mark.getByTitle('Remove').click();
    await mark.waitFor({ state: 'detached', timeout: 10_000 });
    expect(await logged('/books/library/2/bookmarks', 'POST')).toBe(1);
  });
});
