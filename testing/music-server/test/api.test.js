import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { get } from 'node:https';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';

describe('the API on both mounts', () => {
  let s;
  before(async () => (s = await startMusicServer()));
  after(() => s.stop());
  beforeEach(() => s.admin.reset());

  const reads = [
    '/library/tracks', '/library/disliked', '/playlists', '/playlists/1', '/discovery/current', '/track/8/lyrics',
    '/play-events/recent?limit=60', '/radio/current', '/catalog/search?q=mira', '/catalog/artist/7002?name=Mira%20Sol',
    '/catalog/album/8001', '/catalog/requests', '/follows', '/notifications', '/me/preferences', '/books/search?q=marlow',
    '/books/B0DEMO0003', '/books/series/S0DEMO0001', '/books/library', '/books/library/1',
  ];

  test('every read answers the same under "/" and "/api", and refuses a missing token', async () => {
    for (const path of reads) {
      const lan = await s.request('GET', path);
      const cloud = await s.request('GET', path, { mount: 'cloud' });
      assert.ok(lan.status === 200 || lan.status === 204, `${path}: ${lan.status} ${lan.text}`);
      assert.equal(cloud.status, lan.status, path);
      assert.equal(cloud.text, lan.text, path);
      if (lan.status === 200) assert.equal(lan.headers['content-type'], 'application/json');
      assert.equal((await s.request('GET', path, { token: 'null' })).status, 401, path);
    }
    const log = await s.admin.requests('/library/tracks');
    assert.deepEqual(log.map((e) => e.mount).slice(0, 2), ['lan', 'cloud']);
  });

  test('/health needs no token; verify names the user of the token', async () => {
    assert.equal((await s.request('GET', '/health', { token: null })).status, 200);
    assert.equal((await s.request('GET', '/health', { token: null, mount: 'cloud' })).status, 200);
    assert.equal((await s.request('GET', '/desktop/latest.json?current_version=0.7.0', { token: null })).status, 204, 'no update');
    assert.deepEqual((await s.request('POST', '/auth/verify')).json(), { username: 'demo' });
    const rotated = (await s.request('POST', '/auth/rotate', { body: { device_name: 'Desktop · Linux · x1y2' } })).json().token;
    assert.notEqual(rotated, s.info.token);
    assert.deepEqual((await s.request('POST', '/auth/verify', { token: rotated })).json(), { username: 'demo' });
    const revoked = await s.admin.issueToken();
    await s.admin.revokeToken(revoked);
    assert.equal((await s.request('POST', '/auth/verify', { token: revoked })).status, 401);
  });

  test('the library: track records, a hidden radio track, a compilation, lyrics on one track', async () => {
    const tracks = (await s.request('GET', '/library/tracks')).json();
    const keys = ['id', 'title', 'artist', 'album', 'album_artist', 'year', 'disc_no', 'track_no', 'duration_sec', 'state', 'origin', 'loudness_lufs'];
    for (const t of tracks) assert.deepEqual(Object.keys(t), keys);
    assert.ok(new Set(tracks.map((t) => t.artist)).size >= 3);
    assert.ok(tracks.some((t) => t.origin));
    assert.ok(tracks.some((t) => t.album_artist === 'Various Artists'));
    assert.ok(tracks.some((t) => t.album === null));
    assert.ok(tracks.every((t) => t.duration_sec > 2 && t.duration_sec < 10));
    const withLyrics = [];
    for (const t of tracks) if ((await s.request('GET', `/track/${t.id}/lyrics`)).json().found) withLyrics.push(t.id);
    assert.equal(withLyrics.length, 1);
    const lyrics = (await s.request('GET', `/track/${withLyrics[0]}/lyrics`)).json();
    assert.match(lyrics.synced, /^\[00:00\.50\]/);
  });

  test('ratings change the library and the disliked list', async () => {
    const stateOf1 = async () => (await s.request('GET', '/library/tracks')).json().find((t) => t.id === 1).state;
    assert.notEqual(await stateOf1(), 'disliked');
    assert.equal((await s.request('POST', '/track/1/rate', { body: { state: 'disliked' } })).status, 204);
    assert.equal(await stateOf1(), 'disliked');
    const disliked = (await s.request('GET', '/library/disliked')).json().map((t) => t.id);
    assert.ok(disliked.includes(1));
    assert.equal((await s.request('POST', '/track/1/rate', { body: { state: 'loved' } })).status, 400);
    assert.equal((await s.request('POST', '/track/999/rate', { body: { state: 'neutral' } })).status, 404);
  });

  test('playlists: create, append, replace in a new order, remove, rename, delete', async () => {
    const created = await s.request('POST', '/playlists', { body: { name: 'Road' } });
    assert.equal(created.status, 201);
    const { id } = created.json();
    const entries = async () => (await s.request('GET', `/playlists/${id}`)).json().map((e) => e.track_id);
    await s.request('POST', `/playlists/${id}/tracks`, { body: { track_ids: [1, 2] } });
    await s.request('POST', `/playlists/${id}/tracks`, { body: { track_ids: [3] } });
    assert.deepEqual(await entries(), [1, 2, 3]);
    await s.request('PUT', `/playlists/${id}/tracks`, { body: { track_ids: [3, 1] } });
    assert.deepEqual(await entries(), [3, 1], 'the new order replaces the list whole');
    assert.deepEqual((await s.request('GET', `/playlists/${id}`)).json(), [{ track_id: 3, position: 0 }, { track_id: 1, position: 1 }]);
    assert.equal((await s.request('DELETE', `/playlists/${id}/tracks/3`)).status, 204);
    assert.deepEqual(await entries(), [1]);
    await s.request('PATCH', `/playlists/${id}`, { body: { name: 'Road trip' } });
    const listed = (await s.request('GET', '/playlists')).json().find((p) => p.id === id);
    assert.deepEqual(listed, { id, name: 'Road trip', track_count: 1 });
    assert.equal((await s.request('DELETE', `/playlists/${id}`)).status, 204);
    assert.equal((await s.request('GET', `/playlists/${id}`)).status, 404);
  });

  test('literal paths win over the patterns that share their prefix', async () => {
    const generated = await s.request('POST', '/playlists/generate', { body: { prompt: 'calm', name: 'Calm', count: 3, minutes: null, allow_new: false } });
    assert.equal(generated.status, 201);
    assert.equal((await s.request('GET', `/playlists/${generated.json().playlist_id}`)).json().length, 3);
    assert.equal((await s.request('GET', '/radio/current')).status, 204, 'no station yet');
    assert.ok(Array.isArray((await s.request('GET', '/books/library')).json()));
    assert.ok(Array.isArray((await s.request('GET', '/books/search?q=fog')).json()));
    assert.equal((await s.request('GET', '/books/B0DEMO0009')).json().title, 'A Field Guide to Fog');
    assert.equal((await s.request('POST', '/notifications/read-all')).status, 204);
    assert.equal((await s.request('GET', '/notifications')).json().unread, 0);
  });

  test('radio: start, played, steer, save, end', async () => {
    const station = (await s.request('POST', '/radio', { body: { kind: 'song', seed: { artist: 'Mira Sol', title: 'Glasshouse' } } })).json();
    assert.equal(station.status, 'active');
    assert.ok(station.tracks.length >= 3);
    assert.ok(station.tracks.every((r) => r.state === 'ready' && Number.isInteger(r.track_id)));
    assert.equal(station.tracks[0].artist, 'Mira Sol');
    assert.deepEqual((await s.request('GET', '/radio/current')).json(), station);
    const played = (await s.request('POST', `/radio/${station.id}/played`, { body: { row_id: station.tracks[0].row_id } })).json();
    assert.equal(played.tracks[0].state, 'played');
    assert.equal(played.position, 1);
    const steered = (await s.request('POST', `/radio/${station.id}/steer`, { body: { direction: 'calmer' } })).json();
    assert.equal(steered.direction, 'calmer');
    const { playlist_id: saved } = (await s.request('POST', `/radio/${station.id}/save`, { body: { name: 'From radio' } })).json();
    assert.equal((await s.request('GET', `/playlists/${saved}`)).json().length, steered.tracks.length);
    assert.equal((await s.request('DELETE', `/radio/${station.id}`)).status, 204);
    assert.equal((await s.request('GET', '/radio/current')).status, 204);
    assert.equal((await s.request('POST', `/radio/${station.id}/steer`, { body: { direction: 'x' } })).status, 404);
  });

  test('play events feed the recent plays, and book progress is kept and logged', async () => {
    const event = { track_id: 5, event_type: 'start', played_sec: 0, track_duration: 5, context_type: 'desktop',
      played_at: '2026-01-05T10:15:30.250Z', client_event_id: '3f1c6a52-58a4-4c71-9d4e-0d3c3c5b8a11' };
    assert.equal((await s.request('POST', '/play-events', { body: { events: [event] } })).status, 204);
    assert.deepEqual((await s.request('GET', '/play-events/recent?limit=1')).json(), [{ track_id: 5, is_counted_play: false }]);
    await s.request('POST', '/play-events', { body: { events: [{ ...event, event_type: 'complete', played_sec: 5 }] } });
    assert.deepEqual((await s.request('GET', '/play-events/recent?limit=1')).json(), [{ track_id: 5, is_counted_play: true }]);
    assert.equal((await s.request('POST', '/play-events', { body: { events: [{ track_id: 5 }] } })).status, 400);

    assert.equal((await s.request('PUT', '/books/library/1/progress', { body: { chapter_idx: 2, position_sec: 1.25 } })).status, 204);
    assert.equal((await s.request('PUT', '/books/library/1/progress', { body: { chapter_idx: 3, position_sec: 0 } })).status, 400);
    const book = (await s.request('GET', '/books/library/1')).json();
    assert.deepEqual([book.progress_chapter, book.progress_position], [2, 1.25]);
    const state = await s.admin.state();
    assert.deepEqual(state.progress, [{ book_id: 1, chapter_idx: 2, position_sec: 1.25 }]);
    assert.equal(state.playEvents.length, 2);
  });

  test('picture URLs in replies point at covers the double serves without a token', async () => {
    const urls = [
      ...(await s.request('GET', '/books/library')).json().map((b) => b.cover_url),
      ...(await s.request('GET', '/catalog/search?q=a')).json().tracks.map((t) => t.cover_url),
      ...(await s.request('GET', '/follows')).json().map((f) => f.picture_url),
    ];
    for (const url of urls) {
      assert.ok(url.startsWith(`${s.info.lanBase}/covers/`), url);
      const reply = await s.request('GET', url.slice(s.info.lanBase.length), { token: null });
      assert.equal(reply.status, 200, url);
      assert.equal(reply.headers['content-type'], 'image/jpeg');
    }
    assert.equal((await s.request('GET', '/covers/meta.json', { token: null })).status, 404);
  });

  test('bookmarks are added and removed', async () => {
    const mark = (await s.request('POST', '/books/library/2/bookmarks', { body: { chapter_idx: 1, position_sec: 2, note: null } })).json();
    assert.deepEqual((await s.request('GET', '/books/library/2')).json().bookmarks, [mark]);
    assert.equal((await s.request('DELETE', `/books/library/2/bookmarks/${mark.id}`)).status, 204);
    assert.equal((await s.request('DELETE', `/books/library/2/bookmarks/${mark.id}`)).status, 404);
  });

  test('bad requests get a clear error', async () => {
    const cases = [
      ['GET', '/nowhere', undefined, 404, 'not found'],
      ['DELETE', '/library/tracks', undefined, 405, 'method not allowed'],
      ['POST', '/playlists', { title: 'x' }, 400, 'missing field "name"'],
      ['POST', '/playlists', [1], 400, 'expected a JSON object'],
      ['POST', '/playlists/1/tracks', { track_ids: [999] }, 404, 'no such track'],
      ['PUT', '/me/preferences', { preferences: { accent: 'red' } }, 400, 'accent must be a colour like #rrggbb'],
      ['GET', '/catalog/search', undefined, 400, 'query "q" is required'],
      ['GET', '/play-events/recent?limit=x', undefined, 400, 'limit must be a whole number'],
    ];
    for (const [method, path, body, status, error] of cases) {
      const reply = await s.request(method, path, { body });
      assert.equal(reply.status, status, `${method} ${path}`);
      assert.deepEqual(reply.json(), { error }, `${method} ${path}`);
    }
  });

  test('a reset brings the data back to the start', async () => {
    await s.request('DELETE', '/playlists/1');
    await s.admin.reset();
    assert.equal((await s.request('GET', '/playlists/1')).status, 200);
  });
});

describe('starting and stopping', () => {
  test('the ready line, no test control outside test mode, a clean stop on SIGTERM', async () => {
    const s = await startMusicServer({ testMode: false, args: ['--host', 'music.example.test', '--token', 'tok-123', '--public-base', 'http://127.0.0.1:17600/'] });
    const { info } = s;
    assert.equal(info.ready, true);
    assert.equal(info.address, '127.0.0.1');
    assert.equal(info.lanBase, `https://music.example.test:${info.port}`);
    assert.equal(info.cloudBase, `https://127.0.0.1:${info.port}/api`);
    assert.equal(info.token, 'tok-123');
    assert.ok(existsSync(info.caFile));
    assert.equal((await s.request('POST', '/auth/verify', { token: 'tok-123' })).status, 200);
    const byName = (servername) => new Promise((resolve) => {
      get({ host: '127.0.0.1', port: info.port, path: '/health', servername, ca: readFileSync(info.caFile), agent: false },
        (res) => resolve(res.statusCode)).on('error', (e) => resolve(e.code));
    });
    assert.equal(await byName('music.example.test'), 200, 'the certificate names the LAN host');
    assert.equal(await byName('localhost'), 200);
    assert.equal(await byName('other.example.test'), 'ERR_TLS_CERT_ALTNAME_INVALID');
    assert.equal((await s.request('GET', '/__test/state', { token: null })).status, 404);
    const book = (await s.request('GET', '/books/library', { token: 'tok-123' })).json()[0];
    assert.match(book.cover_url, /^http:\/\/127\.0\.0\.1:17600\/covers\/cover-\d\.jpg$/);
    assert.deepEqual(await s.stop(), { code: 0, signal: null });
    assert.ok(!existsSync(info.caFile), 'its own certificate folder is removed');
  });

  test('bad options stop it with a reason', async () => {
    for (const [args, reason] of [[['--port', '70000'], /--port must be/], [['--enrolment', 'maybe'], /--enrolment must be/],
      [['--fault', '{'], /--fault is not JSON/], [['--public-base', 'ftp://x'], /--public-base must be/], [['--bogus'], /Unknown option/]]) {
      await assert.rejects(startMusicServer({ args }), reason);
    }
  });
});

describe('a larger library', () => {
  let s;
  before(async () => (s = await startMusicServer({ args: ['--library-size', '2500'] })));
  after(() => s.stop());

  test('the demo tracks come first, then generated ones, with a 2,000-entry playlist', async () => {
    const tracks = (await s.request('GET', '/library/tracks')).json();
    assert.equal(tracks.length, 2500);
    assert.equal(tracks[7].title, 'Morning Light');
    assert.equal(new Set(tracks.map((t) => t.id)).size, 2500);
    const hidden = tracks.filter((t) => t.origin).length;
    assert.ok(hidden >= 20 && hidden <= 30, `${hidden} tracks with an origin`);
    assert.ok(tracks.some((t) => /[éøëñå]/i.test(t.album_artist)));
    const albums = new Set(tracks.slice(13).map((t) => t.album));
    assert.ok(albums.size >= 200 && albums.size <= 210, `${albums.size} albums`);
    const lists = (await s.request('GET', '/playlists')).json();
    const long = lists.find((p) => p.track_count === 2000);
    assert.ok(long, JSON.stringify(lists));
    const entries = (await s.request('GET', `/playlists/${long.id}`)).json();
    assert.equal(entries.length, 2000);
    const last = tracks.at(-1);
    const stream = await s.request('GET', `/stream/${last.id}`, { headers: { range: 'bytes=0-3' } });
    assert.equal(stream.status, 206);
  });

  test('a reset takes a size, and one without goes back to the size given at start', async () => {
    await s.admin.reset({ librarySize: 13 });
    assert.equal((await s.request('GET', '/library/tracks')).json().length, 13);
    assert.equal((await s.request('GET', '/playlists')).json().length, 2);
    await s.admin.reset();
    assert.equal((await s.request('GET', '/library/tracks')).json().length, 2500);
    for (const bad of [-1, 1.5, 'big', 10_000_000]) {
      const reply = await s.request('POST', '/__test/reset', { body: { library_size: bad }, token: null });
      assert.equal(reply.status, 400, String(bad));
    }
  });
});

describe('test control of tracks, lyrics and notifications', () => {
  let s;
  before(async () => (s = await startMusicServer()));
  after(() => s.stop());
  beforeEach(() => s.admin.reset());

  test('an unlisted track leaves the track list, but playlists keep it and a replacement takes it', async () => {
    const listed = async () => (await s.request('GET', '/library/tracks')).json().map((t) => t.id);
    assert.ok((await listed()).includes(5));
    await s.admin.unlist([5]);
    assert.ok(!(await listed()).includes(5));
    assert.deepEqual((await s.request('GET', '/playlists/2')).json().map((e) => e.track_id), [2, 8, 5]);
    assert.equal((await s.request('PUT', '/playlists/2/tracks', { body: { track_ids: [5, 2, 8] } })).status, 204);
    assert.deepEqual((await s.admin.state()).playlists.find((p) => p.id === 2).track_ids, [5, 2, 8]);
    const bad = await s.request('POST', '/__test/unlist', { body: { track_ids: [999] }, token: null });
    assert.equal(bad.status, 404);
  });

  test('lyrics and notifications set by a test are served', async () => {
    await s.admin.setLyrics(9, { synced: '[00:01.00]glass', plain: null });
    assert.deepEqual((await s.request('GET', '/track/9/lyrics')).json(), { found: true, synced: '[00:01.00]glass', plain: null });
    const item = await s.admin.addNotification({ title: '<b>New</b>', kind: 'update' });
    const list = (await s.request('GET', '/notifications')).json();
    assert.equal(list.items[0].id, item.id);
    assert.equal(list.items[0].title, '<b>New</b>');
    assert.equal(list.unread, 2);
    const bad = await s.request('POST', '/__test/notifications', { body: { title: 5 }, token: null });
    assert.equal(bad.status, 400);
  });
});
