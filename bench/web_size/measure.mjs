import { brotliCompressSync, gzipSync, constants } from 'node:zlib';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const BUDGET = 36_053;
const dist = process.argv[2];
const assets = join(dist, 'assets');
const files = readdirSync(assets).filter((f) => /^index-.*\.(js|css)$/.test(f));
if (files.length === 0) {
  console.error(`no index-*.js or index-*.css in ${assets}`);
  process.exit(1);
}
let br = 0;
let gz = 0;
for (const f of files.sort()) {
  const bytes = readFileSync(join(assets, f));
  const b = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const g = gzipSync(bytes, { level: 9 }).length;
  br += b;
  gz += g;
  console.log(`${f}\traw ${bytes.length}\tbrotli ${b}\tgzip ${g}`);
}
const lazy = readdirSync(assets).filter((f) => f.endsWith('.js') && !f.startsWith('index-'));
for (const f of lazy) {
  const bytes = readFileSync(join(assets, f));
  console.log(`${f}\t(loaded on demand)\traw ${bytes.length}\tbrotli ${brotliCompressSync(bytes).length}`);
}
console.log(`total\tbrotli ${br}\tgzip ${gz}\tbudget ${BUDGET}\tratio ${(br / BUDGET).toFixed(3)}`);
