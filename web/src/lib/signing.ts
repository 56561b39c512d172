// HMAC-SHA256 as lower-case hex: the web view's own cryptography when it has it, else the fallback
// module (also for what the built-in one refuses, such as an empty key).
// The key imported last: every artwork URL of the page is signed under the same one.
let imported: { key: string; subtle: SubtleCrypto; k: Promise<CryptoKey> } | null = null;

/** Bytes as lower-case hexadecimal, two digits each. */
export const toHex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

export async function hmacSha256Hex(key: string, message: string, subtle: SubtleCrypto | null | undefined = globalThis.crypto?.subtle): Promise<string> {
  const enc = new TextEncoder();
  if (subtle) {
    try {
      if (imported?.key !== key || imported.subtle !== subtle) {
        imported = { key, subtle, k: subtle.importKey('raw', enc.encode(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']) };
      }
      const mac = new Uint8Array(await subtle.sign('HMAC', await imported.k, enc.encode(message)));
      return toHex(mac);
    } catch {
      // fall through to the plain-script module
    }
  }
  return (await import('./hmac')).hmacSha256Hex(key, message);
}
