import { describe, expect, it } from 'vitest';
import { dispatchServerEvent, type EventActions } from './events';

function actions(desktop: boolean, failLibrary = false) {
  const log: string[] = [];
  const a: EventActions = {
    desktop,
    setTrackState: (id, state) => log.push(`state ${id} ${state}`),
    refreshLibrary: async () => {
      log.push('library');
      if (failLibrary) throw new Error('503');
    },
    bumpPlaylistVersion: () => log.push('playlistVersion'),
    bumpRequestsVersion: () => log.push('requestsVersion'),
    checkForUpdate: () => log.push('update'),
    refreshRadio: () => log.push('radio'),
  };
  return { a, log };
}

describe('server events', () => {
  it.each([
    [{ type: 'track', id: 4, state: 'favorited' }, true, ['state 4 favorited']],
    [{ type: 'track', id: '4', state: 'favorited' }, true, []],
    [{ type: 'library' }, true, ['library']],
    [{ type: 'playlist' }, true, ['playlistVersion', 'library']],
    [{ type: 'request' }, true, ['requestsVersion']],
    [{ type: 'desktop_update' }, true, ['update']],
    [{ type: 'desktop_update' }, false, []],
    [{ type: 'radio' }, true, ['library', 'radio']],
    [{ type: 'unknown' }, true, []],
    [null, true, []],
  ])('%j (desktop %s)', async (event, desktop, expected) => {
    const { a, log } = actions(desktop);
    dispatchServerEvent(event, a);
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(expected);
  });

  it('a failed library refresh does not refresh the radio', async () => {
    const { a, log } = actions(true, true);
    dispatchServerEvent({ type: 'radio' }, a);
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(['library']);
  });
});
