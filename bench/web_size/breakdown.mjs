import { brotliCompressSync, constants } from 'node:zlib';
import { readFileSync } from 'node:fs';

// Where a built script's compressed bytes go, by source module, read through its source map.
// A module's share is what the whole file loses under brotli-11 when that module's bytes are left
// out, so the shares add up to about the whole (repeats across modules make them a little less).
// Svelte hoists a component's templates above its function with no mapping: bytes without a
// mapping go to the next mapped module. Both minifiers move code about, so the shares are a guide.
// Usage: node breakdown.mjs DIST/assets/index-*.js [--runtime] (build with `vite build --sourcemap`;
// --runtime lists Svelte's runtime by file instead of as one line)
const [file, flag] = process.argv.slice(2);
const code = readFileSync(file, 'utf8').replace(/\n\/\/# sourceMappingURL=.*\s*$/, '');
const map = JSON.parse(readFileSync(`${file}.map`, 'utf8'));

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
function segments(line) {
  return line.split(',').map((seg) => {
    const out = [];
    let value = 0;
    let shift = 0;
    for (const ch of seg) {
      const d = B64.indexOf(ch);
      value += (d & 31) << shift;
      if (d & 32) shift += 5;
      else {
        out.push(value & 1 ? -(value >>> 1) : value >>> 1);
        value = 0;
        shift = 0;
      }
    }
    return out;
  });
}

// The source index of every generated character, -1 where there is no mapping.
const owner = new Int32Array(code.length).fill(-1);
let source = 0;
let lineStart = 0;
const lines = code.split('\n');
map.mappings.split(';').forEach((mapped, i) => {
  const length = (lines[i] ?? '').length;
  let col = 0;
  let from = 0;
  let current = -1;
  for (const s of mapped ? segments(mapped) : []) {
    col += s[0];
    owner.fill(current, lineStart + from, lineStart + col);
    if (s.length > 1) source += s[1];
    current = s.length > 1 ? source : -1;
    from = col;
  }
  owner.fill(current, lineStart + from, lineStart + length);
  lineStart += length + 1;
});
for (let i = code.length - 1, next = -1; i >= 0; i--) {
  if (owner[i] >= 0) next = owner[i];
  else owner[i] = next;
}

const name = (index) => {
  if (index < 0) return '(no mapping)';
  const path = map.sources[index].replace(/^.*node_modules\//, '').replace(/^.*\/web\/src\//, 'src/');
  return !flag && path.startsWith('svelte/') ? 'svelte runtime' : path;
};
const groups = new Map();
for (let i = 0; i < code.length; i++) {
  const g = name(owner[i]);
  if (!groups.has(g)) groups.set(g, []);
  groups.get(g).push(i);
}

const brotli = (text) => brotliCompressSync(Buffer.from(text), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const total = brotli(code);
const rows = [];
for (const [g, at] of groups) {
  const parts = [];
  let from = 0;
  for (const i of at) {
    if (i > from) parts.push(code.slice(from, i));
    from = i + 1;
  }
  parts.push(code.slice(from));
  rows.push({ g, raw: at.length, share: total - brotli(parts.join('')) });
}
rows.sort((a, b) => b.share - a.share);
console.log(`brotli\traw\tmodule (${file}: raw ${code.length}, brotli ${total})`);
for (const r of rows) console.log(`${r.share}\t${r.raw}\t${r.g}`);
