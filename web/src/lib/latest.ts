// "Latest request wins" for one view: a reply is applied only when no later request for the view
// was started since, and the key it was asked for (a playlist id, a track id) is still the one shown.

export interface Latest<K> {
  /** Starts a request for `key`; the returned check says whether its reply may still be applied. */
  begin(key: K): () => boolean;
  /** Makes every request in flight stale, e.g. after a local edit that their replies would undo. */
  drop(): void;
}

export function latest<K>(shown: () => K): Latest<K> {
  let seq = 0;
  return {
    begin(key) {
      const mine = ++seq;
      return () => mine === seq && Object.is(shown(), key);
    },
    drop() {
      seq++;
    },
  };
}
