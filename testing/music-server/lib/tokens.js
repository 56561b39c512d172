// Device tokens: random texts, each naming the user it was issued to. With a file they are kept
// there (owner-only), so that a restarted server still knows the devices signed in to it.
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

export class Tokens {
  #users = new Map();
  #file;

  /** @param {string | null} [file] where the tokens are kept between runs; none: in memory only */
  constructor(file = null) {
    this.#file = file;
    if (!file) return;
    let kept = {};
    try {
      kept = JSON.parse(readFileSync(file, 'utf8'));
    } catch {
      // no file yet, or one that is not ours to read: start empty
    }
    for (const [token, user] of Object.entries(kept ?? {})) if (typeof user === 'string') this.#users.set(token, user);
  }

  issue(username, token = randomBytes(24).toString('base64url')) {
    this.#users.set(token, username);
    this.#save();
    return token;
  }

  revoke(token) {
    const gone = this.#users.delete(token);
    this.#save();
    return gone;
  }

  /** The first token kept for this user, or null. */
  firstOf(username) {
    for (const [token, user] of this.#users) if (user === username) return token;
    return null;
  }

  /** The user of a "Bearer <token>" header or a bare token; null when it is missing or unknown. */
  userOf(token) {
    if (typeof token !== 'string') return null;
    return this.#users.get(token) ?? null;
  }

  #save() {
    if (this.#file) writeFileSync(this.#file, JSON.stringify(Object.fromEntries(this.#users)), { mode: 0o600 });
  }
}

export function bearerToken(header) {
  const match = /^Bearer (.*)$/.exec(header ?? '');
  return match ? match[1] : null;
}
