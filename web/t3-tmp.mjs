import { minify } from 'terser';
import { minifySync } from 'rolldown/utils';
import { readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
const br = (s) => brotliCompressSync(Buffer.from(s), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const raw = readFileSync(process.argv[2], 'utf8');
const min = readFileSync(process.argv[3], 'utf8');
const ox = (c) => minifySync('a.js', c, { module: true, compress: { target: 'es2022' }, mangle: { toplevel: true } }).code;
const safe = { passes: 3 };
const uns = { passes: 3, unsafe: true, unsafe_arrows: true, unsafe_methods: true, unsafe_comps: true, pure_getters: true };
const T = async (c, compress, mangle = false) => (await minify(c, { module: true, ecma: 2022, compress, mangle })).code;
let r = ox(await T(raw, safe)); console.log('terser(safe) then oxc', r.length, br(r));
r = ox(await T(raw, uns)); console.log('terser(unsafe) then oxc', r.length, br(r));
r = await T(min, safe, { toplevel: true }); console.log('oxc then terser safe+mangle', r.length, br(r));
for (const k of Object.keys(uns).filter((k) => k !== 'passes')) {
  r = await T(min, { passes: 3, [k]: true }); console.log('oxc then terser passes3 +', k, r.length, br(r));
}
r = await T(min, { passes: 5 }); console.log('passes 5', r.length, br(r));
r = await T(min, { passes: 1 }); console.log('passes 1', r.length, br(r));
