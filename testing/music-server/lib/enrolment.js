// Device enrolment: a device asks for access under a user name; the owner's decision is stood in for
// by a policy per name (or the default one): approve, deny, expire, leave pending, or closed (403).
import { randomBytes, randomInt } from 'node:crypto';
import { HttpError } from './replies.js';

export const OUTCOMES = ['approve', 'deny', 'expire', 'pending', 'closed'];
const DECIDED = { approve: 'approved', deny: 'denied', expire: 'expired' };

export class Enrolment {
  #requests = new Map();
  #policies = new Map();

  /** @param {{outcome: string, after: number}} fallback  @param {(username: string) => string} issueToken */
  constructor(fallback, issueToken) {
    this.fallback = checkPolicy(fallback);
    this.issueToken = issueToken;
  }

  setDefaultPolicy(policy) {
    this.fallback = checkPolicy(policy);
  }

  /** after: how many status polls answer "pending" before the outcome shows. */
  setPolicy(username, policy) {
    this.#policies.set(username, checkPolicy(policy));
  }

  request(username, deviceName) {
    if (typeof username !== 'string' || username.trim() === '') throw new HttpError(400, 'username is required');
    const policy = this.#policies.get(username) ?? this.fallback;
    if (policy.outcome === 'closed') throw new HttpError(403, 'enrollment is not open for that name');
    const entry = {
      request_id: randomBytes(8).toString('hex'),
      secret: randomBytes(18).toString('base64url'),
      code: String(randomInt(0, 1_000_000)).padStart(6, '0'),
      username, device_name: typeof deviceName === 'string' ? deviceName : '',
      policy, polls: 0, state: 'pending', token: null,
    };
    this.#requests.set(entry.request_id, entry);
    return { request_id: entry.request_id, secret: entry.secret, code: entry.code };
  }

  status(requestId, secret) {
    const entry = this.#requests.get(requestId);
    if (!entry) throw new HttpError(404, 'no such request');
    if (secret !== entry.secret) throw new HttpError(403, 'wrong secret');
    entry.polls += 1;
    if (entry.state === 'pending' && entry.policy.outcome in DECIDED && entry.polls > entry.policy.after) {
      this.#decide(entry, DECIDED[entry.policy.outcome]);
    }
    return entry.state === 'approved' ? { state: 'approved', token: entry.token } : { state: entry.state };
  }

  /** The owner's decision, made by a test: approved, denied or expired. */
  decide(requestId, state) {
    const entry = this.#requests.get(requestId);
    if (!entry) throw new HttpError(404, 'no such request');
    if (!Object.values(DECIDED).includes(state)) throw new HttpError(400, 'state must be approved, denied or expired');
    this.#decide(entry, state);
    return this.#describe(entry);
  }

  list() {
    return [...this.#requests.values()].map((e) => this.#describe(e));
  }

  #decide(entry, state) {
    entry.state = state;
    if (state === 'approved') entry.token = this.issueToken(entry.username);
  }

  #describe(e) {
    return { request_id: e.request_id, username: e.username, device_name: e.device_name, code: e.code, state: e.state, polls: e.polls };
  }
}

function checkPolicy(policy) {
  const outcome = policy?.outcome;
  const after = policy?.after ?? 0;
  if (!OUTCOMES.includes(outcome)) throw new HttpError(400, `outcome must be one of ${OUTCOMES.join(', ')}`);
  if (!Number.isInteger(after) || after < 0) throw new HttpError(400, 'after must be a whole number of polls, 0 or more');
  return { outcome, after };
}
