// The music server's API as the player uses it. Each handler gets the request context and returns
// a reply; it throws HttpError for a refusal. Literal paths come before the patterns that share them.
import { signatureMatches } from './artwork-signature.js';
import { Router } from './router.js';
import { HttpError, expectId, expectObject, json, noContent } from './replies.js';

/** @param {{library: import('./library.js').Library, hub: import('./events.js').EventHub, tokens: import('./tokens.js').Tokens,
 *   enrolment: import('./enrolment.js').Enrolment, artworkKey: string}} s the double's current data (replaced on reset) */
export function musicApi(s) {
  const { hub } = s;
  const emit = (event) => hub.broadcast(event);
  const r = new Router();
  const ok = () => noContent();
  const body = (ctx, ...required) => expectObject(ctx.body, ...required);
  const id = (ctx, name = 'id', what) => expectId(ctx.params[name], what);

  r.add('GET', '/health', () => json(200, { status: 'ok' }), 'none');
  // Stands in for the update endpoint in the demo, so its check stays on this machine: no update.
  r.add('GET', '/desktop/latest.json', () => noContent(), 'none');

  // Sign-in and devices
  r.add('POST', '/auth/verify', (ctx) => json(200, { username: ctx.user }));
  r.add('POST', '/auth/rotate', (ctx) => {
    const { device_name: name } = body(ctx, 'device_name');
    if (typeof name !== 'string') throw new HttpError(400, 'device_name must be a text');
    return json(200, { token: s.tokens.issue(ctx.user) });
  });
  r.add('POST', '/device-requests', (ctx) => {
    const b = body(ctx, 'username');
    return json(201, s.enrolment.request(b.username, b.device_name));
  }, 'none');
  r.add('POST', '/device-requests/:requestId/status', (ctx) => {
    const b = body(ctx, 'secret');
    return json(200, s.enrolment.status(ctx.params.requestId, b.secret));
  }, 'none');

  // Events, media
  r.add('GET', '/events', () => ({ kind: 'events' }));
  r.add('GET', '/artwork-key', () => json(200, { key: s.artworkKey }));
  r.add('GET', '/art/:id', (ctx) => {
    const trackId = id(ctx, 'id', 'track');
    const cover = s.library.coverFileFor(trackId);
    if (!signatureMatches(s.artworkKey, trackId, ctx.query.get('s') ?? '')) throw new HttpError(403, 'bad signature');
    return { kind: 'file', name: cover, type: 'image/jpeg' };
  }, 'none');
  r.add('GET', '/covers/:name', (ctx) => {
    if (!/^cover-\d+\.jpg$/.test(ctx.params.name)) throw new HttpError(404, 'no such cover');
    return { kind: 'file', name: ctx.params.name, type: 'image/jpeg' };
  }, 'none');
  r.add('GET', '/stream/:id', (ctx) => {
    const trackId = id(ctx, 'id', 'track');
    s.library.track(trackId);
    return { kind: 'audio', ...s.library.files.get(trackId) };
  }, 'media');

  // Library
  r.add('GET', '/library/tracks', () => ({ status: 200, type: 'application/json', body: s.library.listedTracksJson() }));
  r.add('GET', '/library/disliked', () => json(200, s.library.tracks.filter((t) => t.state === 'disliked')));
  r.add('POST', '/track/:id/rate', (ctx) => {
    const trackId = id(ctx, 'id', 'track');
    s.library.rate(trackId, body(ctx, 'state').state);
    emit({ type: 'track', id: trackId, state: ctx.body.state });
    return ok();
  });
  r.add('GET', '/track/:id/lyrics', (ctx) => json(200, s.library.lyrics(id(ctx, 'id', 'track'))));
  r.add('GET', '/discovery/current', () => json(200, s.library.discovery()));
  r.add('GET', '/play-events/recent', (ctx) => {
    const limit = ctx.query.get('limit') ?? '60';
    if (!/^\d+$/.test(limit)) throw new HttpError(400, 'limit must be a whole number');
    return json(200, s.library.recentPlays(Number(limit)));
  });
  r.add('POST', '/play-events', (ctx) => {
    s.library.addPlayEvents(body(ctx, 'events').events);
    return ok();
  });

  // Playlists
  const changedPlaylists = (reply) => {
    emit({ type: 'playlist' });
    return reply;
  };
  r.add('GET', '/playlists', () => json(200, s.library.listPlaylists()));
  r.add('POST', '/playlists', (ctx) => changedPlaylists(json(201, { id: s.library.createPlaylist(body(ctx, 'name').name) })));
  r.add('POST', '/playlists/generate', (ctx) => changedPlaylists(json(201, { playlist_id: s.library.generatePlaylist(body(ctx, 'prompt')) })));
  r.add('GET', '/playlists/:id', (ctx) => json(200, s.library.playlistEntries(id(ctx, 'id', 'playlist'))));
  r.add('PATCH', '/playlists/:id', (ctx) => {
    const name = body(ctx, 'name').name;
    if (typeof name !== 'string' || name.trim() === '') throw new HttpError(400, 'name is required');
    s.library.playlist(id(ctx, 'id', 'playlist')).name = name;
    return changedPlaylists(ok());
  });
  r.add('DELETE', '/playlists/:id', (ctx) => {
    const playlistId = id(ctx, 'id', 'playlist');
    s.library.playlist(playlistId);
    s.library.playlists.delete(playlistId);
    return changedPlaylists(ok());
  });
  r.add('POST', '/playlists/:id/tracks', (ctx) => {
    s.library.setPlaylistTracks(id(ctx, 'id', 'playlist'), body(ctx, 'track_ids').track_ids, { replace: false });
    return changedPlaylists(ok());
  });
  r.add('PUT', '/playlists/:id/tracks', (ctx) => {
    s.library.setPlaylistTracks(id(ctx, 'id', 'playlist'), body(ctx, 'track_ids').track_ids, { replace: true });
    return changedPlaylists(ok());
  });
  r.add('DELETE', '/playlists/:id/tracks/:trackId', (ctx) => {
    s.library.removeFromPlaylist(id(ctx, 'id', 'playlist'), id(ctx, 'trackId', 'track'));
    return changedPlaylists(ok());
  });

  // Radio: a new station is announced on the event stream, which is what starts its playback.
  r.add('POST', '/radio', (ctx) => {
    const b = body(ctx, 'kind');
    const station = s.library.startRadio(b.kind, b.seed);
    emit({ type: 'radio' });
    return json(200, station);
  });
  r.add('GET', '/radio/current', () => (s.library.station ? json(200, s.library.station) : noContent()));
  r.add('POST', '/radio/:id/played', (ctx) => json(200, s.library.radioPlayed(id(ctx, 'id', 'station'), body(ctx, 'row_id').row_id)));
  r.add('POST', '/radio/:id/steer', (ctx) => {
    const station = s.library.radioSteer(id(ctx, 'id', 'station'), body(ctx, 'direction').direction);
    emit({ type: 'radio' });
    return json(200, station);
  });
  r.add('POST', '/radio/:id/save', (ctx) => {
    const name = body(ctx, 'name').name;
    if (typeof name !== 'string' || name.trim() === '') throw new HttpError(400, 'name is required');
    return changedPlaylists(json(200, { playlist_id: s.library.radioSave(id(ctx, 'id', 'station'), name) }));
  });
  r.add('DELETE', '/radio/:id', (ctx) => {
    s.library.radioEnd(id(ctx, 'id', 'station'));
    return ok();
  });

  // Catalogue, requests and follows
  const query = (ctx, name) => {
    const value = ctx.query.get(name);
    if (value === null) throw new HttpError(400, `query "${name}" is required`);
    return value;
  };
  r.add('GET', '/catalog/search', (ctx) => json(200, s.library.catalogSearch(query(ctx, 'q'))));
  r.add('GET', '/catalog/artist/:deezerId', (ctx) => json(200, s.library.catalogArtist(ctx.params.deezerId, ctx.query.get('name'))));
  r.add('GET', '/catalog/album/:deezerId', (ctx) => json(200, s.library.catalogAlbum(ctx.params.deezerId)));
  r.add('POST', '/catalog/get', (ctx) => {
    s.library.addRequest(body(ctx, 'kind'));
    emit({ type: 'request' });
    return ok();
  });
  r.add('GET', '/catalog/requests', () => json(200, s.library.requests));
  r.add('DELETE', '/catalog/requests/:id', (ctx) => {
    s.library.cancelRequest(id(ctx, 'id', 'request'));
    emit({ type: 'request' });
    return ok();
  });
  r.add('GET', '/follows', () => json(200, s.library.follows));
  r.add('PUT', '/follows', (ctx) => {
    s.library.follow(body(ctx, 'name'));
    return ok();
  });
  r.add('DELETE', '/follows/:deezerId', (ctx) => {
    s.library.unfollow(ctx.params.deezerId);
    return ok();
  });

  // Notifications and preferences
  r.add('GET', '/notifications', () => json(200, s.library.notificationList()));
  r.add('POST', '/notifications/read-all', () => {
    for (const n of s.library.notifications) n.read = true;
    return ok();
  });
  r.add('POST', '/notifications/:id/read', (ctx) => {
    s.library.markRead(id(ctx, 'id', 'notification'));
    return ok();
  });
  r.add('GET', '/me/preferences', () => json(200, { preferences: { ...s.library.preferences } }));
  r.add('PUT', '/me/preferences', (ctx) => {
    s.library.setAccent(body(ctx, 'preferences').preferences);
    return ok();
  });

  // Books: the store first (its literal paths before "/books/:asin"), then the library.
  r.add('GET', '/books/search', (ctx) => json(200, s.library.bookSearch(query(ctx, 'q'))));
  r.add('POST', '/books/get', (ctx) => {
    const b = body(ctx, 'asin');
    s.library.storeBook(b.asin);
    s.library.bookRequests.push({ asin: b.asin, title: b.title ?? null, author: b.author ?? null });
    emit({ type: 'request' });
    return ok();
  });
  r.add('GET', '/books/library', () => json(200, s.library.bookList()));
  r.add('GET', '/books/series/:asin', (ctx) => json(200, s.library.series(ctx.params.asin)));
  r.add('GET', '/books/library/:id', (ctx) => json(200, s.library.bookDetail(id(ctx, 'id', 'book'))));
  r.add('DELETE', '/books/library/:id', (ctx) => {
    s.library.deleteBook(id(ctx, 'id', 'book'));
    return ok();
  });
  r.add('PUT', '/books/library/:id/progress', (ctx) => {
    s.library.saveProgress(id(ctx, 'id', 'book'), body(ctx, 'chapter_idx', 'position_sec'));
    return ok();
  });
  r.add('POST', '/books/library/:id/bookmarks', (ctx) => json(201, s.library.addBookmark(id(ctx, 'id', 'book'), body(ctx, 'chapter_idx', 'position_sec'))));
  r.add('DELETE', '/books/library/:id/bookmarks/:markId', (ctx) => {
    s.library.deleteBookmark(id(ctx, 'id', 'book'), id(ctx, 'markId', 'bookmark'));
    return ok();
  });
  r.add('GET', '/books/library/:id/chapters/:n/stream', (ctx) => {
    const n = ctx.params.n;
    if (!/^\d+$/.test(n)) throw new HttpError(404, 'no such chapter stream');
    return { kind: 'audio', ...s.library.chapterFile(id(ctx, 'id', 'book'), Number(n)) };
  }, 'media');
  r.add('GET', '/books/:asin', (ctx) => json(200, s.library.storeBook(ctx.params.asin)));

  return r;
}
