import assert from 'node:assert/strict';
import { request } from 'node:https';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';

describe('server events', () => {
  let s;
  before(async () => (s = await startMusicServer()));
  after(() => s.stop());

  const waitForClients = async (n) => {
    for (let i = 0; i < 200 && (await s.admin.eventClients()) !== n; i++) await new Promise((ok) => setTimeout(ok, 25));
    assert.equal(await s.admin.eventClients(), n);
  };

  test('an event stream: its type, and each event as one LF-framed data line', async () => {
    const raw = await new Promise((resolve, reject) => {
      const req = request({ host: '127.0.0.1', port: s.info.port, path: '/events', ca: readFileSync(s.info.caFile), agent: false,
        headers: { authorization: `Bearer ${s.info.token}` } }, (res) => {
        assert.equal(res.statusCode, 200);
        assert.equal(res.headers['content-type'], 'text/event-stream');
        let text = '';
        res.setEncoding('utf8');
        res.on('data', async (chunk) => {
          text += chunk;
          if (text === ': connected\n\n') await s.admin.emit({ type: 'track', id: 8, state: 'favorited', title: 'Zoë' });
          if (text.includes('Zoë')) {
            req.destroy();
            resolve(text);
          }
        });
      });
      req.on('error', reject);
      req.end();
    });
    assert.equal(raw, ': connected\n\ndata: {"type":"track","id":8,"state":"favorited","title":"Zoë"}\n\n');
  });

  test('changes made through the API are announced to every open stream', async () => {
    const a = await s.openEvents();
    const b = await s.openEvents({ mount: 'cloud' });
    await waitForClients(2);
    const cases = [
      [() => s.request('POST', '/track/3/rate', { body: { state: 'disliked' } }), { type: 'track', id: 3, state: 'disliked' }],
      [() => s.request('POST', '/radio', { body: { kind: 'artist', seed: { artist: 'Mira Sol' } } }), { type: 'radio' }],
      [() => s.request('PUT', '/playlists/2/tracks', { body: { track_ids: [1] } }), { type: 'playlist' }],
      [() => s.request('POST', '/catalog/get', { body: { kind: 'album', deezer_id: 8001, artist: 'The Low Tides', album: 'Undertow', cover_url: null } }), { type: 'request' }],
    ];
    for (const [act, expected] of cases) {
      const reply = await act();
      assert.ok(reply.status < 300, `${reply.status} ${reply.text}`);
      assert.deepEqual(await a.next(), expected);
      assert.deepEqual(await b.next(), expected);
    }
    a.close();
    b.close();
    await waitForClients(0);
  });

  test('a dropped stream ends for the client, which can connect again', async () => {
    const first = await s.openEvents();
    await waitForClients(1);
    assert.deepEqual(await s.admin.dropEvents(), { dropped: 1 });
    await first.ended();
    await assert.rejects(first.next(), /ended/);
    const second = await s.openEvents();
    await waitForClients(1);
    await s.admin.emit({ type: 'library' });
    assert.deepEqual(await second.next(), { type: 'library' });
    second.close();
    await waitForClients(0);
  });

  test('the stream needs a valid token', async () => {
    for (const token of ['null', 'nope']) {
      const reply = await s.request('GET', '/events', { token });
      assert.equal(reply.status, 401);
    }
  });
});
