// The notifications store, its refresh and the marking; and the relative time of an item.
import { writable } from 'svelte/store';
import { latest } from './latest';

export interface NotificationItem {
  id: number;
  kind: string;
  title: string;
  body: string;
  created_at: string;
  read: boolean;
}

export interface NotificationList {
  items: NotificationItem[];
  unread: number;
}

/** "just now", "5 min ago", "3 hr ago", "yesterday", "4 days ago"; nothing for a date that cannot be read. */
export function relativeTime(createdAt: string, now: number): string {
  const at = Date.parse(createdAt);
  if (!Number.isFinite(at)) return '';
  // Whole minutes, rounded; an exact half minute rounds down, so 30 s is still "just now".
  const m = Math.max(0, Math.ceil((now - at) / 60_000 - 0.5));
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} hr ago`;
  const d = Math.round(h / 24);
  return d === 1 ? 'yesterday' : `${d} days ago`;
}

export function kindSymbol(kind: string): 'get' | 'sparkle' | 'bell' {
  if (kind.includes('update')) return 'get';
  if (kind.includes('discovery')) return 'sparkle';
  return 'bell';
}

export interface NotificationApi {
  notifications(): Promise<unknown>;
  markNotificationRead(id: number): Promise<unknown>;
  markAllNotificationsRead(): Promise<unknown>;
}

/**
 * A refresh that began before a mark is dropped when it answers, so it cannot show the item as
 * unread again; the refresh after the mark shows the server's word.
 */
export function createNotifications(api: NotificationApi) {
  const notifications = writable<NotificationList>({ items: [], unread: 0 });
  const guard = latest(() => 0);

  async function refreshNotifications(): Promise<void> {
    const current = guard.begin(0);
    let reply: { items?: unknown; unread?: unknown } | undefined;
    try {
      reply = (await api.notifications()) as typeof reply;
    } catch {
      return; // keep the last values
    }
    if (!current()) return;
    notifications.set({ items: Array.isArray(reply?.items) ? (reply.items as NotificationItem[]) : [], unread: Number(reply?.unread) || 0 });
  }

  async function mark(request: () => Promise<unknown>): Promise<void> {
    guard.drop();
    await request().catch(() => {});
    await refreshNotifications();
  }

  return {
    notifications,
    refreshNotifications,
    markRead: (item: NotificationItem) => (item.read ? Promise.resolve() : mark(() => api.markNotificationRead(item.id))),
    markAllRead: () => mark(() => api.markAllNotificationsRead()),
  };
}
