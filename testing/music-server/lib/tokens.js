// Device tokens: random texts, each naming the user it was issued to.
import { randomBytes } from 'node:crypto';

export class Tokens {
  #users = new Map();

  issue(username, token = randomBytes(24).toString('base64url')) {
    this.#users.set(token, username);
    return token;
  }

  revoke(token) {
    return this.#users.delete(token);
  }

  /** The user of a "Bearer <token>" header or a bare token; null when it is missing or unknown. */
  userOf(token) {
    if (typeof token !== 'string') return null;
    return this.#users.get(token) ?? null;
  }
}

export function bearerToken(header) {
  const match = /^Bearer (.*)$/.exec(header ?? '');
  return match ? match[1] : null;
}
