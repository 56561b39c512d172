// Loaded only where the web view has no built-in cryptography (plain http origins): SHA-256 and
// HMAC over the UTF-8 bytes of key and message, kept small since it is a chunk of its own.

// The first 32 bits of the fractional parts of the cube roots (round constants) and square roots
// (initial state) of the first primes. Each lies at least 1/200 of its lowest bit away from a
// rounding boundary, far more than a root off in its last place could move it.
const primes: number[] = [];
for (let n = 2; primes.length < 64; n++) if (primes.every((p) => n % p)) primes.push(n);
const frac = (x: number) => (x % 1) * 2 ** 32;
const K = primes.map((p) => frac(Math.cbrt(p)) | 0);
const H = primes.slice(0, 8).map((p) => frac(Math.sqrt(p)) | 0);

const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));

function sha256(data: Uint8Array): Uint8Array {
  const len = data.length;
  // The message, a 1 bit, zeros and its length in bits, in 64-byte blocks of big-endian words.
  const m = new Uint32Array(((len + 72) >> 6) << 4);
  for (let i = 0; i <= len; i++) m[i >> 2] |= (i < len ? data[i] : 0x80) << (24 - (i % 4) * 8);
  m[m.length - 2] = len / 2 ** 29;
  m[m.length - 1] = len << 3;
  let h = H;
  const w = new Array<number>(64);
  for (let b = 0; b < m.length; b += 16) {
    let s = h;
    for (let t = 0; t < 64; t++) {
      if (t < 16) w[t] = m[b + t];
      else {
        const x = w[t - 15];
        const y = w[t - 2];
        w[t] = ((rotr(x, 7) ^ rotr(x, 18) ^ (x >>> 3)) + w[t - 7] + (rotr(y, 17) ^ rotr(y, 19) ^ (y >>> 10)) + w[t - 16]) | 0;
      }
      const [a, b2, c, d, e, f, g, hh] = s;
      const t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
      const t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b2) ^ (a & c) ^ (b2 & c));
      s = [(t1 + t2) | 0, a, b2, c, (d + t1) | 0, e, f, g];
    }
    h = h.map((v, i) => (v + s[i]) | 0);
  }
  const out = new Uint8Array(32);
  const view = new DataView(out.buffer);
  h.forEach((v, i) => view.setUint32(i * 4, v));
  return out;
}

export function hmacSha256Hex(key: string, message: string): string {
  const enc = new TextEncoder();
  let k: Uint8Array = enc.encode(key);
  if (k.length > 64) k = sha256(k);
  const pad = (x: number, tail: Uint8Array) => {
    const block = new Uint8Array(64 + tail.length);
    block.set(tail, 64);
    for (let i = 0; i < 64; i++) block[i] = (k[i] ?? 0) ^ x;
    return block;
  };
  const mac = sha256(pad(0x5c, sha256(pad(0x36, enc.encode(message)))));
  return Array.from(mac, (b) => b.toString(16).padStart(2, '0')).join('');
}
