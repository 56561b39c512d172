// Test control, served under /__test/ only when the server was started in test mode: faults,
// events, the request log, enrolment decisions, tokens, the server's data, and a reset.
import { Router } from './router.js';
import { MAX_LIBRARY_SIZE } from './options.js';
import { HttpError, expectId, expectObject, json, noContent } from './replies.js';

export function adminApi(d) {
  const r = new Router();
  const body = (ctx, ...required) => expectObject(ctx.body, ...required);

  r.add('POST', '/__test/faults', (ctx) => {
    const specs = Array.isArray(ctx.body) ? ctx.body : [body(ctx)];
    return json(201, specs.map((spec) => d.faults.add(spec)));
  }, 'none');
  r.add('GET', '/__test/faults', () => json(200, d.faults.list()), 'none');
  r.add('DELETE', '/__test/faults', () => {
    d.faults.clear();
    return noContent();
  }, 'none');

  r.add('POST', '/__test/events', (ctx) => {
    const event = body(ctx, 'type');
    d.hub.broadcast(event);
    return json(200, { delivered: d.hub.count });
  }, 'none');
  r.add('POST', '/__test/events/drop', () => json(200, { dropped: d.hub.dropAll() }), 'none');
  r.add('GET', '/__test/events/clients', () => json(200, { count: d.hub.count }), 'none');

  r.add('GET', '/__test/requests', (ctx) => {
    const path = ctx.query.get('path');
    return json(200, path ? d.log.filter((e) => e.path === path) : d.log);
  }, 'none');
  r.add('DELETE', '/__test/requests', () => {
    d.log.length = 0;
    return noContent();
  }, 'none');

  r.add('PUT', '/__test/enrolment', (ctx) => {
    const b = body(ctx, 'outcome');
    const policy = { outcome: b.outcome, after: b.after ?? 0 };
    if (b.username === undefined) d.enrolment.setDefaultPolicy(policy);
    else d.enrolment.setPolicy(String(b.username), policy);
    return noContent();
  }, 'none');
  r.add('GET', '/__test/device-requests', () => json(200, d.enrolment.list()), 'none');
  r.add('POST', '/__test/device-requests/:id', (ctx) => json(200, d.enrolment.decide(ctx.params.id, body(ctx, 'state').state)), 'none');

  r.add('POST', '/__test/tokens', (ctx) => {
    const username = ctx.body?.username ?? d.owner;
    if (typeof username !== 'string' || username === '') throw new HttpError(400, 'username must be a text');
    return json(201, { token: d.tokens.issue(username) });
  }, 'none');
  r.add('DELETE', '/__test/tokens/:token', (ctx) => {
    if (!d.tokens.revoke(ctx.params.token)) throw new HttpError(404, 'no such token');
    return noContent();
  }, 'none');

  // Scenarios: a station whose rows are still being picked, requests that move on, a saved book position.
  r.add('POST', '/__test/radio', (ctx) => {
    const { pending } = body(ctx, 'pending');
    if (!Number.isInteger(pending) || pending < 0 || pending > 50) throw new HttpError(400, 'pending must be a whole number from 0 to 50');
    d.library.radioPending = pending;
    return noContent();
  }, 'none');
  r.add('POST', '/__test/radio/curate', () => {
    const station = d.library.curateRadio();
    d.hub.broadcast({ type: 'radio' });
    return json(200, station);
  }, 'none');
  r.add('POST', '/__test/requests/:id', (ctx) => {
    const request = d.library.advanceRequest(expectId(ctx.params.id, 'request'), body(ctx));
    d.hub.broadcast({ type: 'request' });
    return json(200, request);
  }, 'none');
  r.add('PATCH', '/__test/books/:id', (ctx) => json(200, d.library.setBookProgress(expectId(ctx.params.id, 'book'), body(ctx))), 'none');

  r.add('GET', '/__test/state', () => {
    const lib = d.library;
    return json(200, {
      playlists: [...lib.playlists.values()], playEvents: lib.playEvents, progress: lib.progressLog,
      ratings: Object.fromEntries(lib.tracks.map((t) => [t.id, t.state])), station: lib.station,
      requests: lib.requests, bookRequests: lib.bookRequests, follows: lib.follows, preferences: lib.preferences,
      notifications: lib.notifications, books: lib.bookList(),
    });
  }, 'none');
  r.add('POST', '/__test/reset', (ctx) => {
    const size = ctx.body?.library_size;
    if (size !== undefined && !(Number.isInteger(size) && size >= 0 && size <= MAX_LIBRARY_SIZE)) {
      throw new HttpError(400, `library_size must be a whole number from 0 to ${MAX_LIBRARY_SIZE}`);
    }
    d.reset(size);
    return noContent();
  }, 'none');
  r.add('POST', '/__test/unlist', (ctx) => {
    d.library.unlist(body(ctx, 'track_ids').track_ids);
    return noContent();
  }, 'none');
  r.add('PUT', '/__test/lyrics/:id', (ctx) => {
    d.library.setLyrics(expectId(ctx.params.id, 'track'), body(ctx));
    return noContent();
  }, 'none');
  r.add('POST', '/__test/notifications', (ctx) => {
    return json(201, d.library.addNotification(body(ctx, 'title')));
  }, 'none');
  return r;
}
