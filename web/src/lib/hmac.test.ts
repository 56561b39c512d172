import { createHash, createHmac } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { hmacSha256, sha256 } from './hmac';

const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed * 7) & 0xff);
const hex = (b: Uint8Array) => Buffer.from(b).toString('hex');

describe('plain-script SHA-256 and HMAC', () => {
  // Lengths around the padding's edges: 55 bytes still fit one block with the length, 56 do not.
  const lengths = [0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000];

  it.each(lengths)('hashes %i bytes as node does', (n) => {
    const data = bytes(n, n);
    expect(hex(sha256(data))).toBe(createHash('sha256').update(data).digest('hex'));
  });

  // Keys up to a block are padded, longer ones hashed first.
  it.each([0, 1, 32, 63, 64, 65, 131])('signs with a %i-byte key as node does', (keyLength) => {
    const key = bytes(keyLength, 3);
    for (const n of lengths) {
      const message = bytes(n, 5);
      expect(hex(hmacSha256(key, message))).toBe(createHmac('sha256', key).update(message).digest('hex'));
    }
  });
});
