import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { createNotifications, kindSymbol, relativeTime } from './notifications';

describe('relative time', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    ['30 s ago', ago(30_000), 'just now'],
    ['in the future', ago(-600_000), 'just now'],
    ['5 min ago', ago(5 * 60_000), '5 min ago'],
    ['59 min 40 s ago', ago(59 * 60_000 + 40_000), '1 hr ago'],
    ['23 h 40 min ago', ago((23 * 60 + 40) * 60_000), 'yesterday'],
    ['36 h ago', ago(36 * 3_600_000), '2 days ago'],
    ['a date that cannot be read', 'soon', ''],
  ])('%s', (_n, createdAt, expected) => expect(relativeTime(createdAt, now)).toBe(expected));

  it.each([
    ['desktop_update', 'get'],
    ['discovery', 'sparkle'],
    ['request', 'bell'],
  ])('kind %s shows %s', (kind, symbol) => expect(kindSymbol(kind)).toBe(symbol));
});

describe('notifications', () => {
  it('a refresh begun before a mark does not show the item unread again', async () => {
    const unread = { items: [{ id: 1, read: false }], unread: 1 };
    const read = { items: [{ id: 1, read: true }], unread: 0 };
    const replies: ((v: unknown) => void)[] = [];
    const sent: string[] = [];
    const n = createNotifications({
      notifications: () => new Promise((done) => replies.push(done)),
      markNotificationRead: async (id) => void sent.push(`read ${id}`),
      markAllNotificationsRead: async () => void sent.push('all'),
    });
    const early = n.refreshNotifications();
    const marking = n.markRead({ id: 1, kind: 'x', title: 't', body: '', created_at: '', read: false });
    await new Promise((r) => setTimeout(r, 0));
    replies[1](read);
    replies[0](unread);
    await Promise.all([early, marking]);
    expect(get(n.notifications).unread).toBe(0);
    expect(sent).toEqual(['read 1']);
  });

  it('marking a read item sends nothing; a failed refresh keeps what is shown', async () => {
    const sent: string[] = [];
    let fail = false;
    const n = createNotifications({
      notifications: async () => {
        if (fail) throw new Error('500');
        return { items: [{ id: 2, read: true }], unread: 0 };
      },
      markNotificationRead: async (id) => void sent.push(`read ${id}`),
      markAllNotificationsRead: async () => {},
    });
    await n.refreshNotifications();
    await n.markRead({ id: 2, kind: 'x', title: 't', body: '', created_at: '', read: true });
    expect(sent).toEqual([]);
    fail = true;
    await n.refreshNotifications();
    expect(get(n.notifications).items.length).toBe(1);
  });
});
