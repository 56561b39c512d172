// What each server event does to the page.
export interface EventActions {
  desktop: boolean;
  setTrackState(id: number, state: string): void;
  refreshLibrary(): Promise<unknown>;
  bumpPlaylistVersion(): void;
  bumpRequestsVersion(): void;
  checkForUpdate(): void;
  refreshRadio(): void;
}

export function dispatchServerEvent(event: unknown, a: EventActions): void {
  if (event === null || typeof event !== 'object') return;
  const e = event as Record<string, unknown>;
  const quietly = (p: Promise<unknown>) => p.catch(() => {});
  switch (e.type) {
    case 'track':
      if (typeof e.id === 'number' && typeof e.state === 'string') a.setTrackState(e.id, e.state);
      return;
    case 'library':
      void quietly(a.refreshLibrary());
      return;
    case 'playlist':
      a.bumpPlaylistVersion();
      void quietly(a.refreshLibrary());
      return;
    case 'request':
      a.bumpRequestsVersion();
      return;
    case 'desktop_update':
      if (a.desktop) a.checkForUpdate();
      return;
    case 'radio':
      // Rows only play once their tracks are known, so a failed library refresh skips the radio too.
      a.refreshLibrary().then(
        () => a.refreshRadio(),
        () => {},
      );
      return;
    default:
      return;
  }
}
