import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { createApiClient } from './api';
import { track } from '../../test/fixtures';
import type { Track } from './library';
import { createPlayback } from './playback';
import { createRadio, nextUp, radioLabel, START_FAILED, STEER_FAILED, type RadioRow, type Station } from './radio';
import { memoryStorage } from './storage';
import { FakeAudio, playbackDeps } from '../../test/fake-audio';
import { fakeFetch, type Reply, type Sent } from '../../test/fake-fetch';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const row = (id: number | null, position: number, state = 'ready'): RadioRow => ({
  row_id: 100 + position, track_id: id, state, position, title: `Row ${position}`, artist: 'A', reason: '',
});
const station = (id: number, rows: RadioRow[], extra: Partial<Station> = {}): Station => ({
  id, kind: 'artist', seed: { artist: 'Aurora Lines' }, status: 'active', position: 0, curating: false, direction: '', playlist_id: null,
  tracks: rows, ...extra,
});

/** A reply the test lets go of when it wants. */
function gate(reply: Reply) {
  let open!: () => void;
  const done = new Promise<Reply>((ok) => (open = () => ok(reply)));
  return { done, open };
}

function setup(handler: (req: Sent) => Reply | Promise<Reply>, library: Track[] = [1, 2, 3, 4, 5, 9].map((i) => track(i))) {
  const { fetch, sent } = fakeFetch(handler);
  const client = createApiClient({ base: '', storage: memoryStorage(), fetch });
  const tracks = writable<Track[]>(library);
  const audio = new FakeAudio(true);
  const player = createPlayback(playbackDeps(audio, { tracks }));
  let opened = 0;
  const radio = createRadio({
    api: client.api, player, tracks, refreshLibrary: async () => {}, openPage: () => void (opened += 1), later: (fn) => fn(),
  });
  player.hooks.reportRadioAdvance = (id) => void radio.reportRadioAdvance(id);
  audio.log.length = 0;
  const loads = () => audio.log.filter((e) => e[0] === 'load').map((e) => e[1]);
  const preloads = () => audio.log.filter((e) => e[0] === 'preload').map((e) => e[1]);
  const queueIds = () => get(player.queue).map((t) => t.id);
  const routes = (req: Sent) => `${req.method} ${req.url}`;
  return { sent, routes, tracks, audio, player, radio, loads, preloads, queueIds, opened: () => opened };
}

describe('station label', () => {
  it.each([
    [{ kind: 'artist', seed: { artist: 'Aurora Lines' } }, 'Aurora Lines radio'],
    [{ kind: 'song', seed: { artist: 'Mira Sol', title: 'Glasshouse' } }, 'Mira Sol radio'],
    [{ kind: 'song', seed: { artist: '', title: 'x' } }, ' radio'],
    [{ kind: 'song', seed: {} }, ' radio'],
    [{ kind: 'prompt', seed: {} }, 'Custom mix'],
    [{ kind: 'dj', seed: {} }, 'DJ'],
    [{ kind: 'anything', seed: null }, 'DJ'],
  ])('%j reads %j', (s, label) => {
    expect(radioLabel(s)).toBe(label);
  });
});

describe('next up', () => {
  it('shows at most three rows after the position, never played or failed ones, in order', () => {
    const s = station(1, [row(1, 0, 'played'), row(2, 1), row(3, 5, 'pending'), row(4, 2, 'failed'), row(5, 3), row(6, 4), row(7, 6)], {
      position: 1,
    });
    expect(nextUp(s).map((r) => r.position)).toEqual([3, 4, 5]);
  });

  it('counts a missing position as 0, so the first row is never next up', () => {
    const s = station(1, [row(1, 0), row(2, 1)], { position: undefined });
    expect(nextUp(s).map((r) => r.position)).toEqual([1]);
  });
});

describe('adoption of the station rows', () => {
  it('plays the first ready row known to the library with the rows as the queue, once', async () => {
    const reply = station(1, [row(9, 0, 'played'), row(3, 2), row(77, 1), row(null, 3, 'pending'), row(2, 4)]);
    const t = setup(() => ({ body: reply }));
    await t.radio.refreshRadio();
    expect(t.loads()).toEqual(['s/3']);
    expect(t.queueIds()).toEqual([3, 2]);
    await t.radio.refreshRadio();
    expect(t.loads()).toEqual(['s/3']);
  });

  it('with the now-playing track among the rows takes them as the queue without a restart', async () => {
    const t = setup(() => ({ body: station(1, [row(1, 0), row(2, 1), row(3, 2)]) }));
    await t.player.playFrom(track(2), [track(5), track(2)]);
    t.audio.log.length = 0;
    await t.radio.refreshRadio();
    expect(t.queueIds()).toEqual([1, 2, 3]);
    expect(t.player.queueIndex()).toBe(1);
    expect(t.loads()).toEqual([]);
    expect(t.preloads()).toEqual(['s/3']);
  });

  it('leaves playback alone once adopted while something else plays', async () => {
    const t = setup(() => ({ body: station(1, [row(1, 0), row(2, 1)]) }));
    await t.player.playFrom(track(9), [track(9)]);
    t.audio.log.length = 0;
    await t.radio.restoreRadio();
    expect(get(t.radio.radioSession)?.id).toBe(1);
    expect(t.loads()).toEqual([]);
    expect(t.queueIds()).toEqual([9]);
  });

  it('after sign-in shows a running station but starts nothing', async () => {
    const t = setup(() => ({ body: station(1, [row(1, 0)]) }));
    await t.radio.restoreRadio();
    expect(get(t.radio.radioSession)?.id).toBe(1);
    expect(t.loads()).toEqual([]);
  });

  it('waits for rows the library does not know yet, and starts once a refresh brings them', async () => {
    const t = setup(() => ({ body: station(1, [row(40, 0), row(41, 1)]) }));
    await t.radio.refreshRadio();
    expect(t.loads()).toEqual([]);
    t.tracks.update((all) => [...all, track(40, { origin: 'radio' }), track(41, { origin: 'radio' })]);
    await t.radio.refreshRadio();
    expect(t.loads()).toEqual(['s/40']);
  });

  it('keeps what the user queued after the current entry right after it, in order', async () => {
    const t = setup(() => ({ body: station(1, [row(1, 0, 'played'), row(2, 1), row(3, 2), row(4, 3)]) }));
    await t.player.playFrom(track(1), [track(1), track(2), track(3)]);
    await t.player.addToQueue(track(9));
    await t.player.addToQueue(track(5));
    await t.player.next(false);
    t.audio.log.length = 0;
    await t.radio.refreshRadio();
    expect(t.queueIds()).toEqual([2, 9, 5, 3, 4]);
    expect(t.player.queueIndex()).toBe(0);
    expect(t.preloads()).toEqual(['s/9']);
  });

  it('a second station takes over at its first adoption', async () => {
    let current = station(1, [row(1, 0), row(2, 1)]);
    const t = setup((req) => (req.method === 'POST' ? { body: (current = station(2, [row(4, 0), row(5, 1)])) } : { body: current }));
    await t.radio.refreshRadio();
    expect(t.loads()).toEqual(['s/1']);
    await t.radio.startRadio('song', { artist: 'B', title: 'x' });
    expect(t.loads()).toEqual(['s/1']);
    await t.radio.refreshRadio();
    expect(t.loads()).toEqual(['s/1', 's/4']);
    expect(t.opened()).toBe(1);
  });
});

describe('played reports', () => {
  it('reports a ready row when playback leaves it, and re-adopts the reply', async () => {
    const played = station(1, [row(1, 0, 'played'), row(2, 1), row(3, 2)], { position: 1 });
    const t = setup((req) => ({ body: req.url.endsWith('/played') ? played : station(1, [row(1, 0), row(2, 1)]) }));
    await t.radio.refreshRadio();
    await t.player.next();
    await flush();
    const reports = t.sent.filter((r) => r.url.endsWith('/played'));
    expect(reports.map((r) => [r.url, r.body])).toEqual([['/radio/1/played', { row_id: 100 }]]);
    expect(t.queueIds()).toEqual([2, 3]);
    expect(get(t.radio.radioSession)?.position).toBe(1);
  });

  it.each([
    ['a track that is not a row', station(1, [row(2, 0)]), 9],
    ['a row already played', station(1, [row(2, 0, 'played')]), 2],
    ['a station that is not active', station(1, [row(2, 0)], { status: 'ended' }), 2],
  ])('sends nothing for %s', async (_, s, id) => {
    const t = setup(() => ({ body: s }));
    await t.radio.refreshRadio();
    await t.radio.reportRadioAdvance(id);
    expect(t.sent.filter((r) => r.url.endsWith('/played'))).toEqual([]);
  });
});

describe('replies of another station or an older request', () => {
  it('an old station refresh that lands after a new start is dropped and plays nothing', async () => {
    const old = gate({ body: station(1, [row(1, 0)]) });
    const t = setup((req) => (req.method === 'GET' ? old.done : { body: station(2, [row(4, 0)]) }));
    const refresh = t.radio.refreshRadio();
    await t.radio.startRadio('artist', { artist: 'B' });
    old.open();
    await refresh;
    expect(get(t.radio.radioSession)?.id).toBe(2);
    expect(t.loads()).toEqual([]);
  });

  it('a steer reply that lands after End does not bring the station back', async () => {
    const steer = gate({ body: station(1, [row(1, 0)], { direction: 'calmer' }) });
    const t = setup((req) => (req.url.endsWith('/steer') ? steer.done : req.method === 'DELETE' ? { status: 204 } : { body: station(1, [row(1, 0)]) }));
    await t.radio.restoreRadio();
    const steering = t.radio.steerRadio('calmer');
    await t.radio.endRadio();
    steer.open();
    await steering;
    expect(get(t.radio.radioSession)).toBeNull();
    expect(get(t.radio.radioError)).toBe('');
  });

  it('a played reply sent before a refresh whose reply is applied is dropped', async () => {
    const played = gate({ body: station(1, [row(1, 0, 'played'), row(2, 1)], { position: 1 }) });
    const t = setup((req) =>
      req.url.endsWith('/played') ? played.done : { body: station(1, [row(1, 0, 'played'), row(2, 1), row(3, 2)], { position: 1, direction: 'newer' }) },
    );
    await t.radio.restoreRadio();
    t.radio.radioSession.set(station(1, [row(1, 0), row(2, 1)]));
    const report = t.radio.reportRadioAdvance(1);
    await t.radio.refreshRadio();
    played.open();
    await report;
    expect(get(t.radio.radioSession)?.direction).toBe('newer');
  });

  it.each(['end', 'start'])('a save that lands after a station %s sets no playlist on the station shown', async (what) => {
    const save = gate({ body: { playlist_id: 7 } });
    const t = setup((req) =>
      req.url.endsWith('/save') ? save.done : req.method === 'DELETE' ? { status: 204 } : { body: station(req.method === 'POST' ? 2 : 1, [row(1, 0)]) },
    );
    await t.radio.restoreRadio();
    const saving = t.radio.saveRadio('Keep');
    if (what === 'end') await t.radio.endRadio();
    else await t.radio.startRadio('dj', {});
    save.open();
    expect(await saving).toBe(7);
    expect(get(t.radio.radioSession)?.playlist_id ?? null).toBeNull();
  });

  it('a save sets the playlist on the current station and returns it; a failed one returns null', async () => {
    let fail = false;
    const t = setup((req) => (req.url.endsWith('/save') ? (fail ? { status: 500 } : { body: { playlist_id: 7 } }) : { body: station(1, [row(1, 0)]) }));
    await t.radio.restoreRadio();
    expect(await t.radio.saveRadio('Keep')).toBe(7);
    expect(get(t.radio.radioSession)?.playlist_id).toBe(7);
    fail = true;
    expect(await t.radio.saveRadio('Again')).toBeNull();
    expect(get(t.radio.radioSession)?.playlist_id).toBe(7);
  });
});

describe('failures', () => {
  it('a failed refresh keeps the last station; an answer of none clears it', async () => {
    let reply: Reply = { body: station(1, [row(1, 0)]) };
    const t = setup(() => reply);
    await t.radio.restoreRadio();
    reply = new TypeError('Failed to fetch');
    await t.radio.refreshRadio();
    expect(get(t.radio.radioSession)?.id).toBe(1);
    reply = { status: 500 };
    await t.radio.refreshRadio();
    expect(get(t.radio.radioSession)?.id).toBe(1);
    reply = { status: 204 };
    await t.radio.refreshRadio();
    expect(get(t.radio.radioSession)).toBeNull();
  });

  it.each([
    ['start', START_FAILED],
    ['steer', STEER_FAILED],
  ])('a failed %s says so and keeps the station', async (what, text) => {
    const t = setup((req) => (req.method === 'POST' ? { status: 503 } : { body: station(1, [row(1, 0)]) }));
    await t.radio.restoreRadio();
    if (what === 'start') await t.radio.startRadio('dj', {});
    else await t.radio.steerRadio('heavier');
    expect(get(t.radio.radioError)).toBe(text);
    expect(get(t.radio.radioSession)?.id).toBe(1);
  });

  it('End clears the station even when the server fails, and leaves the queue alone', async () => {
    const t = setup((req) => (req.method === 'DELETE' ? { status: 500 } : { body: station(1, [row(1, 0), row(2, 1)]) }));
    await t.radio.refreshRadio();
    await t.radio.endRadio();
    expect(get(t.radio.radioSession)).toBeNull();
    expect(t.queueIds()).toEqual([1, 2]);
    expect(t.routes(t.sent.at(-1)!)).toBe('DELETE /radio/1');
  });
});
