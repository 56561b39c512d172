import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { usePageSession } from './support/music-server';

// The views a user reaches from the page, in a plain browser against the double.
const s = usePageSession({ beforeAll, afterAll, beforeEach, afterEach });

const text = (t: string) => s.page.getByText(t, { exact: true });
const visible = (t: string, timeout = 10_000) => text(t).first().waitFor({ timeout });
const nowTitle = () => s.page.getByTestId('now-title').textContent();
const rowOf = (title: string) => s.page.locator('.page .row').filter({ has: s.page.getByText(title, { exact: true }) });

async function signIn(view = '') {
  await s.page.goto(`${s.origin}/?tok=${s.server.info.token}${view ? `&view=${encodeURIComponent(view)}` : ''}`);
  await visible('Your Library');
}


describe('a large library', () => {
  it('scrolls the Songs tab to row 2,000 and plays it; Next plays the 2,001st browsable track', async () => {
    await s.server.admin.reset({ librarySize: 2500 });
    const all: { title: string; origin: string | null }[] = (await s.server.request('GET', '/library/tracks')).json();
    const browsable = all.filter((t) => !t.origin);
    await signIn('songs');
    await rowOf(browsable[0].title).waitFor();
    expect(await s.page.locator('.page .row').count()).toBeLessThan(100);
    await s.page.locator('.page').evaluate((el) => (el.scrollTop = el.scrollHeight));
    const last = rowOf(browsable[1999].title);
    await last.waitFor();
    expect(await last.locator('.num').textContent()).toBe('2000');
    expect(await rowOf(browsable[2000].title).count()).toBe(0);
    await last.dblclick();
    await expect.poll(nowTitle, { timeout: 10_000 }).toBe(browsable[1999].title);
    await s.page.getByTitle('Next', { exact: true }).click();
    await expect.poll(nowTitle).toBe(browsable[2000].title);
  });

  it("draws the author page's cards near the visible part; scrolled to the end it shows the last book", async () => {
    await s.server.admin.reset({ librarySize: 2500 });
    const books: { authors: string }[] = (await s.server.request('GET', '/books/library')).json();
    expect(books.filter((b) => b.authors === 'P. Longshelf').length).toBe(41);
    await signIn('artists');
    await s.page.locator('.tabs button', { hasText: 'Audiobooks' }).click();
    await s.page.locator('.page .card', { hasText: 'P. Longshelf' }).click();
    await visible('41 books · 5 series');
    await visible('Saga 1');
    expect(await s.page.locator('.page .card').count()).toBeLessThan(41);
    await s.page.locator('.page').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await visible('Other books');
    const cards = s.page.locator('.page .card strong');
    await expect.poll(async () => (await cards.allTextContents()).at(-1)).toBe('Volume 7');
    expect(await text('Saga 1').count()).toBe(0);
    await s.page.locator('.page .card', { hasText: 'Volume 7' }).click();
    await visible('A generated book.');
  });
});

const sidebarList = (name: string) => s.page.locator('.side .pl', { hasText: name });
const rowTitles = () => s.page.locator('.page .row .title').allTextContents();
const playlistIds = async (id: number): Promise<number[]> =>
  (await s.server.admin.state()).playlists.find((p: { id: number }) => p.id === id)?.track_ids;

async function makePlaylist(name: string, ids: number[]): Promise<number> {
  const { id } = (await s.server.request('POST', '/playlists', { body: { name } })).json();
  await s.server.request('POST', `/playlists/${id}/tracks`, { body: { track_ids: ids } });
  return id;
}

describe('playlists', () => {
  it('a drag with one entry left out of the library keeps that entry on the server', async () => {
    const id = await makePlaylist('Four', [1, 2, 3, 4]);
    await s.server.admin.unlist([2]);
    await signIn();
    await sidebarList('Four').click();
    await expect.poll(rowTitles).toEqual(['Cold Signal', 'Magnetic North', 'Lamplight']);
    await s.page.locator('.page .entry').nth(0).dragTo(s.page.locator('.page .entry').nth(2));
    await expect.poll(rowTitles).toEqual(['Magnetic North', 'Lamplight', 'Cold Signal']);
    await expect.poll(() => playlistIds(id)).toEqual([2, 3, 4, 1]);
  });

  it('a slow reply for the playlist left behind neither shows nor gets saved into the open one', async () => {
    const id = await makePlaylist('Mine', [9, 10, 11]);
    await s.server.admin.fault({ path: '/playlists/2', mount: 'cloud', method: 'GET', action: 'delay', delayMs: 1500, times: 1 });
    await signIn();
    await sidebarList('Evening').click();
    await sidebarList('Mine').click();
    await expect.poll(rowTitles).toEqual(['Glasshouse', 'Heatwave', 'Paper Boats']);
    await s.page.waitForTimeout(1800);
    expect(await rowTitles()).toEqual(['Glasshouse', 'Heatwave', 'Paper Boats']);
    await s.page.locator('.page .entry').nth(0).dragTo(s.page.locator('.page .entry').nth(1));
    await expect.poll(() => playlistIds(id)).toEqual([10, 9, 11]);
    expect(await playlistIds(2)).toEqual([2, 8, 5]);
  });

  it('the manage dialog: the header follows a rename, the special name is refused, a failure keeps it open, deleting the open playlist leads home', async () => {
    await signIn();
    await sidebarList('Evening').click();
    await s.page.locator('.page h1', { hasText: 'Evening' }).waitFor();
    await sidebarList('Evening').click({ button: 'right' });
    const field = s.page.getByPlaceholder('Playlist name');
    const rename = s.page.getByRole('button', { name: 'Rename' });
    expect(await rename.isDisabled()).toBe(true);
    await field.fill('Discovery Weekly');
    expect(await rename.isDisabled()).toBe(true);
    await s.server.admin.fault({ path: '/playlists/2', mount: 'cloud', method: 'PATCH', status: 500, times: 1 });
    await field.fill('Late Evening');
    await rename.click();
    await visible("Couldn't save — try again.");
    await rename.click();
    await field.waitFor({ state: 'detached' });
    await s.page.locator('.page h1', { hasText: 'Late Evening' }).waitFor();
    await sidebarList('Late Evening').click({ button: 'right' });
    await s.page.getByRole('button', { name: 'Delete playlist' }).click();
    await s.page.getByRole('button', { name: 'Really delete?' }).click();
    await s.page.locator('.page[data-view="home"]').waitFor();
    expect(await playlistIds(2)).toBeUndefined();
  });

  it('add to playlist from the track menu; a new playlist is made with the track in it', async () => {
    await signIn('songs');
    await rowOf('Glasshouse').getByTitle('More').click();
    await s.page.getByRole('menuitem', { name: 'Add to playlist…' }).click();
    await visible('Glasshouse — Mira Sol');
    expect(await s.page.locator('.pick', { hasText: 'Discovery Weekly' }).count()).toBe(0);
    await s.page.locator('.pick', { hasText: 'Evening' }).click();
    await expect.poll(() => playlistIds(2)).toEqual([2, 8, 5, 9]);
    await rowOf('Heatwave').click({ button: 'right' });
    await s.page.getByRole('menuitem', { name: 'Add to playlist…' }).click();
    await s.page.getByPlaceholder('New playlist name').fill('Summer');
    await s.page.getByPlaceholder('New playlist name').press('Enter');
    await sidebarList('Summer').waitFor();
    const made = (await s.server.admin.state()).playlists.find((p: { name: string }) => p.name === 'Summer');
    expect(made.track_ids).toEqual([10]);
  });
});

describe('the track menu', () => {
  it('opens inside the right edge; its queue items reach the queue panel; remove and follow reach the server', async () => {
    await signIn();
    await sidebarList('Evening').click();
    const row = rowOf('Morning Light');
    await row.waitFor();
    const box = (await row.boundingBox())!;
    await s.page.mouse.click(box.x + box.width - 2, box.y + 10, { button: 'right' });
    const menu = s.page.getByRole('menu');
    expect((await menu.boundingBox())?.x).toBe(1280 - 240);
    await s.page.getByRole('menuitem', { name: 'Add to queue' }).click();
    await expect.poll(nowTitle).toBe('Morning Light');
    await rowOf('Small Rooms').getByTitle('More').click();
    await s.page.getByRole('menuitem', { name: 'Play next' }).click();
    const queue = s.page.locator('.queue');
    await queue.getByText('Queue · 1 next').waitFor();
    expect(await queue.locator('.q').allTextContents()).toEqual([expect.stringContaining('Small Rooms')]);
    await rowOf('Polar Drift').getByTitle('More').click();
    await s.page.getByRole('menuitem', { name: 'Follow Aurora Lines' }).click();
    await s.page.getByRole('menuitem', { name: 'Following ✓' }).waitFor();
    await menu.waitFor({ state: 'detached' });
    await rowOf('Polar Drift').getByTitle('More').click();
    await s.page.getByRole('menuitem', { name: 'Remove from this playlist' }).click();
    await expect.poll(rowTitles).toEqual(['Morning Light', 'Small Rooms']);
    const state = await s.server.admin.state();
    expect(state.follows.some((f: { name: string; deezer_id: unknown }) => f.name === 'Aurora Lines' && f.deezer_id === null)).toBe(true);
    expect(await playlistIds(2)).toEqual([8, 5]);
  });

  it('a track queued twice: the panel removes and plays the row clicked', async () => {
    await signIn('songs');
    await rowOf('Cold Signal').dblclick();
    await expect.poll(nowTitle).toBe('Cold Signal');
    for (const t of ['Breakwater', 'Cold Signal']) {
      await rowOf(t).getByTitle('More').click();
      await s.page.getByRole('menuitem', { name: 'Play next' }).click();
    }
    const queue = s.page.locator('.queue .q');
    await expect.poll(() => queue.nth(0).textContent()).toContain('Cold Signal');
    expect(await queue.nth(1).textContent()).toContain('Breakwater');
    await queue.nth(0).getByTitle('Play now').click();
    await expect.poll(() => queue.nth(0).textContent()).toContain('Breakwater');
    await queue.nth(0).getByTitle('Remove from queue').click();
    await expect.poll(() => queue.nth(0).textContent()).toContain('Polar Drift');
    await expect.poll(nowTitle).toBe('Cold Signal');
  });
});

describe('notifications and disliked songs', () => {
  it('shows the badge, marks one read, then all; a title with markup shows as text', async () => {
    const title = '<img src=x onerror="window.__injected=1">';
    await s.server.admin.addNotification({ title, kind: 'update', created_at: 'not a date' });
    await signIn();
    const badge = s.page.locator('.side .badge');
    await expect.poll(() => badge.textContent()).toBe('2');
    await s.page.getByRole('button', { name: /Notifications/ }).click();
    await visible(title);
    expect(await s.page.evaluate(() => (window as { __injected?: number }).__injected)).toBeUndefined();
    await s.page.locator('.item', { hasText: 'Harbor Songs is ready' }).click();
    await expect.poll(() => badge.textContent()).toBe('1');
    await s.page.getByRole('button', { name: 'Mark all read' }).click();
    await expect.poll(() => badge.count()).toBe(0);
    expect(await s.page.getByRole('button', { name: 'Mark all read' }).count()).toBe(0);
  });

  it('restore keeps the row while the rating fails, and drops it once it works', async () => {
    await signIn('settings');
    await s.page.getByRole('button', { name: 'Open' }).click();
    await visible('Gull Song');
    await s.server.admin.fault({ path: '/track/7/rate', mount: 'cloud', status: 500, times: 1 });
    await s.page.getByRole('button', { name: 'Restore' }).click();
    await expect.poll(async () => (await s.server.admin.requests('/track/7/rate')).length).toBe(1);
    await s.page.waitForTimeout(300);
    await visible('Gull Song');
    await s.page.getByRole('button', { name: 'Restore' }).click();
    await visible('Nothing disliked. Ruthless taste, cleanly applied.');
    expect((await s.server.admin.state()).ratings[7]).toBe('neutral');
  });
});

describe('the full-screen player', () => {
  const fullscreenElement = () => s.page.evaluate(() => document.fullscreenElement?.tagName ?? null);
  const lyricsLine = () => s.page.locator('.lyrics .cur').textContent();

  it('opens from the artwork and the bar button, closes on Escape and on its button; the web view follows', async () => {
    await signIn('songs');
    await rowOf('Morning Light').dblclick();
    await s.page.locator('.bar .left').getByTitle('Full screen').click();
    const exit = s.page.getByTitle('Exit full screen');
    await exit.waitFor();
    await expect.poll(fullscreenElement).toBe('HTML');
    await s.page.keyboard.press('Escape');
    await exit.waitFor({ state: 'detached' });
    await expect.poll(fullscreenElement).toBeNull();
    await s.page.locator('.bar .right').getByTitle('Full screen').click();
    await expect.poll(fullscreenElement).toBe('HTML');
    await exit.click();
    await exit.waitFor({ state: 'detached' });
    await expect.poll(fullscreenElement).toBeNull();
  });

  it('"Morning Light" shows its lyrics in step with the track; the offset survives a reload', { timeout: 120_000 }, async () => {
    await signIn('songs');
    await rowOf('Morning Light').dblclick();
    await s.page.locator('.bar .left').getByTitle('Full screen').click();
    await s.page.getByTitle('Lyrics').click();
    await expect.poll(lyricsLine, { timeout: 10_000 }).toContain('Morning light');
    await expect.poll(lyricsLine, { timeout: 10_000 }).toContain('across the floor');
    const plus = s.page.getByTitle('Lyrics too late — hurry them');
    for (let i = 0; i < 3; i++) await plus.click();
    expect(await s.page.getByTestId('lyrics-offset').textContent()).toBe('+0.3s');
    await signIn('songs'); // a fresh load of the page
    await rowOf('Morning Light').dblclick();
    await s.page.locator('.bar .left').getByTitle('Full screen').click();
    await s.page.getByTitle('Lyrics').click();
    expect(await s.page.getByTestId('lyrics-offset').textContent()).toBe('+0.3s');
  });

  it("a late lyrics reply for the track skipped never shows for the next one", async () => {
    await s.server.admin.fault({ path: '/track/8/lyrics', mount: 'cloud', action: 'delay', delayMs: 1500, times: 1 });
    await signIn('songs');
    await rowOf('Morning Light').dblclick();
    await s.page.locator('.bar .left').getByTitle('Full screen').click();
    await s.page.getByTitle('Lyrics').click();
    await visible('Loading…');
    await s.page.locator('.fs').getByTitle('Next', { exact: true }).click();
    await visible('No lyrics found for this song.');
    await s.page.waitForTimeout(1800);
    await visible('No lyrics found for this song.');
    expect(await s.page.locator('.lyrics').getByText('Morning light').count()).toBe(0);
  });
});
