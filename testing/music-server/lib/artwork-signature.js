import { createHmac, timingSafeEqual } from 'node:crypto';

/** The first 32 hexadecimal digits of HMAC-SHA256 over the decimal id, keyed with the artwork key. */
export function artworkSignature(key, id) {
  return createHmac('sha256', Buffer.from(key, 'utf8')).update(String(id), 'utf8').digest('hex').slice(0, 32);
}

export function signatureMatches(key, id, given) {
  if (typeof given !== 'string' || !/^[0-9a-f]{32}$/.test(given)) return false;
  return timingSafeEqual(Buffer.from(artworkSignature(key, id)), Buffer.from(given));
}
