import { createHmac } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { hmacSha256Hex } from './hmac';

// Keys on both sides of the 64-byte block (a longer one is hashed first), and messages whose
// padding falls on each side of a block end (the inner hash runs over 64 bytes of key first).
const keys = ['', 'k', 'Jefe', 'x'.repeat(63), 'x'.repeat(64), 'x'.repeat(65), 'ключ-🔑'.repeat(20)];
const messages = ['', '42', 'what do ya want for nothing?', 'm'.repeat(55), 'm'.repeat(56), 'm'.repeat(64), 'm'.repeat(119), 'Ünïcødé ♪ 日本語 🎵', 'z'.repeat(1000)];

describe('the HMAC-SHA256 fallback', () => {
  it.each(keys.flatMap((key) => messages.map((msg) => [key, msg])))('matches node:crypto for key %j, message %j', (key, msg) => {
    expect(hmacSha256Hex(key, msg)).toBe(createHmac('sha256', key).update(msg).digest('hex'));
  });
});
