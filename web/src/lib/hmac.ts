// Loaded only where the web view has no built-in cryptography (plain http origins).
export { hmac } from '@noble/hashes/hmac.js';
export { sha256 } from '@noble/hashes/sha2.js';
