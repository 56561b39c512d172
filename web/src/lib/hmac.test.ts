import { createHash, createHmac } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { hmacSha256Hex, sha256 } from './hmac';

// Texts of `n` characters, some of them two and three bytes long in UTF-8.
const text = (n: number, seed: number) => Array.from({ length: n }, (_, i) => 'aé€Z9 '[(i * 7 + seed) % 6]).join('');

const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed * 7) & 0xff);

describe('plain-script SHA-256', () => {
  // 55 bytes still fit one block with the length, 56 do not.
  it.each([0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000])('hashes %i bytes as node does', (n) => {
    const data = bytes(n, n);
    expect(Buffer.from(sha256(data)).toString('hex')).toBe(createHash('sha256').update(data).digest('hex'));
  });
});

describe('plain-script HMAC-SHA256', () => {
  // Message lengths around the padding's edges (after the 64-byte inner block: 55 bytes still fit
  // one block with the length, 56 do not) and keys up to a block (padded) and beyond (hashed first).
  const messages = [0, 1, 55, 56, 63, 64, 65, 119, 120, 1000];
  it.each([0, 1, 32, 63, 64, 65, 131])('signs with a %i-character key as node does', (keyLength) => {
    const key = text(keyLength, 3);
    for (const n of messages) {
      const message = text(n, 5);
      expect(hmacSha256Hex(key, message)).toBe(createHmac('sha256', key).update(message).digest('hex'));
    }
  });
});
