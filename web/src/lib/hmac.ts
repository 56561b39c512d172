// SHA-256 and HMAC-SHA256 in plain script, for web views without built-in cryptography (plain
// http origins). Small on purpose: it only signs artwork URLs, a few bytes each.

import { toHex } from './signing';

const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));

// The first 32 bits of the fractional parts of the square roots (initial hash) and cube roots
// (round constants) of the first primes.
const primes: number[] = [];
for (let n = 2; primes.length < 64; n++) if (primes.every((p) => n % p)) primes.push(n);
const fraction = (x: number) => (x % 1) * 2 ** 32;
const INITIAL = Uint32Array.from(primes.slice(0, 8), (p) => fraction(Math.sqrt(p)));
const ROUND = Uint32Array.from(primes, (p) => fraction(Math.cbrt(p)));

export function sha256(data: Uint8Array): Uint8Array {
  // The data, a 1 bit, zeros, and the length in bits as 64 bits, in whole 64-byte blocks.
  const padded = new Uint8Array(((data.length + 72) >> 6) << 6);
  padded.set(data);
  padded[data.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(data.length / 2 ** 29));
  view.setUint32(padded.length - 4, data.length * 8);
  const h = INITIAL.slice();
  const w = new Uint32Array(64);
  for (let at = 0; at < padded.length; at += 64) {
    for (let i = 0; i < 64; i++) {
      const x = w[i - 15];
      const y = w[i - 2];
      w[i] = i < 16 ? view.getUint32(at + 4 * i) : (rotr(x, 7) ^ rotr(x, 18) ^ (x >>> 3)) + w[i - 7] + (rotr(y, 17) ^ rotr(y, 19) ^ (y >>> 10)) + w[i - 16];
    }
    let [a, b, c, d, e, f, g, k] = h;
    for (let i = 0; i < 64; i++) {
      const t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + ROUND[i] + w[i]) | 0;
      const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      [k, g, f, e, d, c, b, a] = [g, f, e, (d + t1) | 0, c, b, a, (t1 + t2) | 0];
    }
    [a, b, c, d, e, f, g, k].forEach((v, i) => (h[i] += v));
  }
  const out = new Uint8Array(32);
  const outView = new DataView(out.buffer);
  h.forEach((v, i) => outView.setUint32(4 * i, v));
  return out;
}

const joined = (a: Uint8Array, b: Uint8Array) => {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
};

/** HMAC-SHA256 of the texts' UTF-8 bytes, as lower-case hex; a key longer than a block is hashed first. */
export function hmacSha256Hex(key: string, message: string): string {
  const enc = new TextEncoder();
  const block = new Uint8Array(64);
  const keyBytes = enc.encode(key);
  block.set(keyBytes.length > 64 ? sha256(keyBytes) : keyBytes);
  const padded = (x: number) => block.map((byte) => byte ^ x);
  const mac = sha256(joined(padded(0x5c), sha256(joined(padded(0x36), enc.encode(message)))));
  return toHex(mac);
}
