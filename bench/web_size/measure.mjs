import { brotliCompressSync, gzipSync, constants } from 'node:zlib';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// The goal covers every script and style sheet of the build, chunks loaded on demand included:
// three quarters of the 72,106 bytes the previous build's script and style sheet took.
const BUDGET = 54_080;
const dist = process.argv[2];
const assets = join(dist, 'assets');
const files = readdirSync(assets).filter((f) => /\.(js|css)$/.test(f)).sort();
if (!files.some((f) => /^index-.*\.js$/.test(f))) {
  console.error(`no index-*.js in ${assets}`);
  process.exit(1);
}
let br = 0;
let gz = 0;
for (const f of files) {
  const bytes = readFileSync(join(assets, f));
  const b = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const g = gzipSync(bytes, { level: 9 }).length;
  br += b;
  gz += g;
  console.log(`${f}${f.startsWith('index-') ? '' : '\t(loaded on demand)'}\traw ${bytes.length}\tbrotli ${b}\tgzip ${g}`);
}
console.log(`total\tbrotli ${br}\tgzip ${gz}\tbudget ${BUDGET}\tratio ${(br / BUDGET).toFixed(3)}\t${br <= BUDGET ? 'goal met' : 'goal not met'}`);
