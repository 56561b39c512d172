// HMAC-SHA256 as lower-case hex: the web view's own cryptography when it has it, else the fallback
// module (also for what the built-in one refuses, such as an empty key).
export async function hmacSha256Hex(key: string, message: string, subtle: SubtleCrypto | null | undefined = globalThis.crypto?.subtle): Promise<string> {
  if (subtle) {
    try {
      const enc = new TextEncoder();
      const k = await subtle.importKey('raw', enc.encode(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
      const mac = new Uint8Array(await subtle.sign('HMAC', k, enc.encode(message)));
      return Array.from(mac, (b) => b.toString(16).padStart(2, '0')).join('');
    } catch {
      // fall through to the plain-script module
    }
  }
  const fallback = await import('./hmac');
  return fallback.hmacSha256Hex(key, message);
}
