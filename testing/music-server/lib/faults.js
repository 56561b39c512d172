// Faults that a test arms for the requests it names: a delay, an error status, a dropped connection,
// a body cut short, a reply that never comes, or a slow body. Each rule may be limited to a number
// of requests, a method and one of the two mounts ("lan" at the root, "cloud" under /api).
import { HttpError } from './replies.js';

const ACTIONS = ['status', 'drop', 'cut', 'hang', 'slow', 'delay'];

export class Faults {
  #rules = [];
  #nextId = 1;

  add(spec) {
    const rule = checkRule(spec);
    rule.id = this.#nextId++;
    this.#rules.push(rule);
    return rule;
  }

  list() {
    return this.#rules.map((r) => ({ ...r }));
  }

  clear() {
    this.#rules = [];
  }

  /** The first live rule for this request, counted as used; or null. */
  take(method, mount, path) {
    const rule = this.#rules.find((r) =>
      (!r.method || r.method === method) && (!r.mount || r.mount === mount) && pathMatches(r.path, path));
    if (!rule) return null;
    rule.hits += 1;
    if (rule.times !== null && rule.hits >= rule.times) this.#rules = this.#rules.filter((r) => r !== rule);
    return rule;
  }
}

/** "/x" is that path only; "/x/*" is everything below it; "*" is every path. */
function pathMatches(pattern, path) {
  if (pattern === '*') return true;
  if (pattern.endsWith('/*')) return path.startsWith(pattern.slice(0, -1)) || path === pattern.slice(0, -2);
  return pattern === path;
}

function checkRule(spec) {
  if (spec === null || typeof spec !== 'object') throw new HttpError(400, 'a fault is a JSON object');
  const action = spec.action ?? (spec.status !== undefined ? 'status' : spec.delayMs !== undefined ? 'delay' : undefined);
  if (!ACTIONS.includes(action)) throw new HttpError(400, `action must be one of ${ACTIONS.join(', ')}`);
  if (typeof spec.path !== 'string' || !(spec.path === '*' || spec.path.startsWith('/'))) {
    throw new HttpError(400, 'path must be "*" or begin with "/"');
  }
  if (spec.mount !== undefined && spec.mount !== 'lan' && spec.mount !== 'cloud') throw new HttpError(400, 'mount must be "lan" or "cloud"');
  const rule = {
    action, path: spec.path, method: spec.method ? String(spec.method).toUpperCase() : null, mount: spec.mount ?? null,
    times: count(spec.times, 'times', null, 1), delayMs: count(spec.delayMs, 'delayMs', 0), hits: 0,
  };
  if (action === 'status') {
    rule.status = Number(spec.status);
    if (!Number.isInteger(rule.status) || rule.status < 200 || rule.status > 599) throw new HttpError(400, 'status must be 200 to 599');
    rule.body = spec.body ?? { error: 'injected fault' };
  }
  if (action === 'cut') rule.bytes = count(spec.bytes, 'bytes', 1024);
  if (action === 'slow') {
    rule.bytesPerSecond = count(spec.bytesPerSecond, 'bytesPerSecond', 16384);
    if (rule.bytesPerSecond === 0) throw new HttpError(400, 'bytesPerSecond must be above 0');
  }
  return rule;
}

function count(value, name, fallback, least = 0) {
  if (value === undefined || value === null) return fallback;
  if (!Number.isInteger(value) || value < least) throw new HttpError(400, `${name} must be a whole number, ${least} or more`);
  return value;
}

/** Lets the reply go out until `limit` body bytes were written, then breaks the connection. */
export function cutAfter(res, limit) {
  let sent = 0;
  let cut = false;
  const write = res.write.bind(res);
  const end = res.end.bind(res);
  res.write = (chunk, encoding, callback) => {
    if (cut) return false;
    const bytes = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, typeof encoding === 'string' ? encoding : 'utf8');
    if (sent + bytes.length <= limit) {
      sent += bytes.length;
      return write(bytes, typeof encoding === 'function' ? encoding : callback);
    }
    cut = true;
    write(bytes.subarray(0, limit - sent), () => res.socket?.destroy());
    return false;
  };
  res.end = (chunk, encoding, callback) => {
    if (chunk && typeof chunk !== 'function') res.write(chunk, encoding);
    if (!cut) return end(typeof chunk === 'function' ? chunk : callback);
    return res;
  };
}
