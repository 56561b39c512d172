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
});
