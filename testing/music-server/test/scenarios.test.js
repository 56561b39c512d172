import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';

// The test control that moves the server's own work on: station curation, catalogue requests and
// a book's saved position.
describe('scenarios a test sets up', () => {
  let s;
  before(async () => (s = await startMusicServer()));
  after(() => s.stop());
  beforeEach(() => s.admin.reset());

  const tracks = async () => (await s.request('GET', '/library/tracks')).json();

  test('a station with pending rows is silent until it is curated, which adds radio tracks and says so', async () => {
    await s.admin.radioPending(2);
    const started = (await s.request('POST', '/radio', { body: { kind: 'dj', seed: {} } })).json();
    assert.equal(started.curating, true);
    assert.deepEqual(started.tracks.map((r) => [r.state, r.track_id]), [['pending', null], ['pending', null]]);
    const before = (await tracks()).length;
    const events = await s.openEvents();
    const curated = await s.admin.curateRadio();
    assert.deepEqual(await events.next(), { type: 'radio' });
    events.close();
    assert.equal(curated.curating, false);
    assert.ok(curated.tracks.every((r) => r.state === 'ready' && Number.isInteger(r.track_id)));
    const after = await tracks();
    assert.equal(after.length, before + 2);
    const added = after.filter((t) => curated.tracks.some((r) => r.track_id === t.id));
    assert.deepEqual(added.map((t) => t.origin), ['radio', 'radio']);
    const stream = await s.request('GET', `/stream/${added[0].id}`);
    assert.equal(stream.status, 200);
    // The setting is for one station only.
    const next = (await s.request('POST', '/radio', { body: { kind: 'dj', seed: {} } })).json();
    assert.ok(next.tracks.length > 0 && next.tracks.every((r) => r.state === 'ready'));
  });

  test('every played report adds one ready row of a track the station does not hold yet', async () => {
    const st = (await s.request('POST', '/radio', { body: { kind: 'artist', seed: { artist: 'Aurora Lines' } } })).json();
    const played = (await s.request('POST', `/radio/${st.id}/played`, { body: { row_id: st.tracks[0].row_id } })).json();
    assert.equal(played.tracks.length, st.tracks.length + 1);
    const row = played.tracks.at(-1);
    assert.equal(row.state, 'ready');
    assert.ok(!st.tracks.some((r) => r.track_id === row.track_id));
  });

  test('a request moves on, and turning done brings its songs into the library; a cancel keeps it', async () => {
    for (const body of [
      { kind: 'album', deezer_id: 8001, artist: 'The Low Tides', album: 'Undertow', cover_url: null },
      { kind: 'track', deezer_id: 9003, artist: 'Mira Sol', title: 'Sunroom Demo', album: 'Early Tapes', cover_url: null },
    ]) {
      assert.equal((await s.request('POST', '/catalog/get', { body })).status, 204);
    }
    const [album, single] = (await s.request('GET', '/catalog/requests')).json();
    const events = await s.openEvents();
    await s.admin.advanceRequest(album.id, { state: 'downloading', progress: 40 });
    assert.deepEqual(await events.next(), { type: 'request' });
    events.close();
    const songs = [{ name: 'Tidal Glass', done: true }, { name: 'Undertow', done: true }];
    const before = (await tracks()).length;
    await s.admin.advanceRequest(album.id, { state: 'done', progress: 100, songs });
    const after = await tracks();
    assert.deepEqual(after.slice(before).map((t) => [t.title, t.album, t.origin]), [['Tidal Glass', 'Undertow', null], ['Undertow', 'Undertow', null]]);
    await s.admin.advanceRequest(album.id, { detail: 'again' });
    assert.equal((await tracks()).length, after.length, 'done only once');

    assert.equal((await s.request('DELETE', `/catalog/requests/${single.id}`)).status, 204);
    const list = (await s.request('GET', '/catalog/requests')).json();
    assert.deepEqual(list.map((r) => [r.id, r.state]), [[album.id, 'done'], [single.id, 'cancelled']]);
    assert.equal((await s.request('DELETE', `/catalog/requests/${single.id}`)).status, 409);
  });

  test('a book position set by a test is what the library lists and details', async () => {
    const listed = await s.admin.setBookProgress(2, { progress_chapter: 1, progress_position: 2.25 });
    assert.deepEqual([listed.progress_chapter, listed.progress_position], [1, 2.25]);
    const detail = (await s.request('GET', '/books/library/2')).json();
    assert.deepEqual([detail.progress_chapter, detail.progress_position], [1, 2.25]);
  });

  test('a large library has one generated audiobook per 60 generated tracks, which streams', async () => {
    await s.admin.reset({ librarySize: 2500 });
    const list = (await s.request('GET', '/books/library')).json();
    const generated = list.filter((b) => b.authors === 'P. Longshelf');
    assert.equal(list.length, 2 + Math.floor((2500 - 13) / 60));
    assert.equal(generated.length, list.length - 2);
    const detail = (await s.request('GET', `/books/library/${generated[0].id}`)).json();
    assert.ok(detail.chapters.length > 0);
    assert.equal((await s.request('GET', `/books/library/${generated[0].id}/chapters/1/stream`)).status, 200);
    await s.admin.reset();
    assert.equal((await s.request('GET', '/books/library')).json().length, 2);
  });

  test('bad scenario input gets a clear error', async () => {
    for (const [method, path, body, status] of [
      ['POST', '/__test/radio', { pending: -1 }, 400],
      ['POST', '/__test/radio', {}, 400],
      ['POST', '/__test/radio/curate', undefined, 404],
      ['POST', '/__test/requests/99', { state: 'done' }, 404],
      ['PATCH', '/__test/books/99', {}, 404],
    ]) {
      const reply = await s.request(method, path, { body, token: null });
      assert.equal(reply.status, status, `${method} ${path}`);
      assert.ok(reply.json().error, `${method} ${path} says why`);
    }
  });
});
