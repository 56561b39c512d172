// A built web application served at the LAN root for plain-browser runs, with the API under /api on
// the same origin. Unknown page paths get index.html (the application routes them itself).
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { pipeline } from 'node:stream/promises';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon', '.woff2': 'font/woff2',
};

/** The file for a URL path inside root, or null when there is none (or the path leaves root). */
export async function findStatic(root, urlPath) {
  const base = resolve(root);
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  const file = normalize(join(base, decoded === '/' ? 'index.html' : decoded));
  if (!file.startsWith(base + sep)) return null;
  const isFile = async (f) => (await stat(f).catch(() => null))?.isFile() ?? false;
  if (await isFile(file)) return file;
  const lastSegment = decoded.split('/').pop() ?? '';
  if (!lastSegment.includes('.') && (await isFile(join(base, 'index.html')))) return join(base, 'index.html');
  return null;
}

export async function sendStatic(req, res, file) {
  const { size } = await stat(file);
  res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'content-length': String(size) });
  if (req.method === 'HEAD') return res.end();
  await pipeline(createReadStream(file), res).catch(() => {});
}
