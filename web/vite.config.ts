import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import MagicString from 'magic-string';
import { minify } from 'terser';
import { Features } from 'lightningcss';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

// The one chunk loaded on demand (the HMAC fallback) has no dependencies to preload, so Vite's
// preload wrapper around dynamic imports would only add bytes: import directly.
const preloadHelper = '\0vite/preload-helper.js';
const directDynamicImport: Plugin = {
  name: 'direct-dynamic-import',
  enforce: 'pre',
  resolveId: (id) => (id === preloadHelper ? id : null),
  load: (id) => (id === preloadHelper ? 'export const __vitePreload = (load) => load();' : null),
};

// Runtime parts the page never uses but the minifier cannot prove dead, cut from Svelte's modules
// as they are bundled. Each cut fails the build if Svelte's text no longer reads as expected, and
// anything that would need the part fails loudly instead of quietly.
// - Hydration: the page is only ever mounted, never hydrated from server-rendered markup, so the
//   hydration flag stays false; as a constant, every hydration path drops out.
// - Deep state: every $state holds a primitive or is $state.raw, so nothing is ever made a deep
//   proxy; a value that would be (a plain object or array) throws instead.
// - Unused tables: the list of DOM properties only the compiler reads is built with a spread,
//   which the minifier keeps as if it had side effects; marked pure, it goes.
// - Async markup: without `await` in markup the compiler hands effects no async expressions and
//   no blockers, so their one settled path stays and the rest throws; async deriveds drop out.
// - Class directives: none names a class its element's class attribute already has, so a false
//   one never has to be cut out of that text; one that would be throws instead.
// - Style merging: every element with style: directives has no style attribute of its own, so
//   nothing is ever parsed to merge the two; an element that had both would throw.
// - Forks: fork() needs the async mode, which is off, so no batch is ever a fork.
// - Batch methods left with no caller once the async paths, the root boundary and forks are out
//   (a class keeps its methods whether called or not): dropped.
// - Eager effects: only $state.eager and $inspect make them, and neither is used; the marking and
//   flushing of them drop out, and making one throws.
// - Transitions and animations: no element has transition:, in:, out: or animate:, so no effect
//   ever holds one; the paths that would run them drop out, and those directives throw. So every
//   pause ends at once, and each blocks never keep a group of rows waiting for their outros.
// - Deferred each updates: without the async mode an each block commits a batch's keys at once,
//   so it never holds rows offscreen for another batch still pending.
// - Store checks: derived() is only ever given stores (the types say so), so its check for a
//   falsy one, with its message, goes.
// - Unmounting: the page is mounted once and never taken down, so what mount keeps for unmount
//   (the root's listeners to remove) drops out, and unmount throws.
// - Root boundary: mount wraps the page in a boundary with no failed snippet and no onerror, which
//   only rethrows, and whose pending state serves only `await` in markup, which no component uses.
//   Mounted in a plain branch instead, the boundary class drops out (the runtime already allows an
//   effect tree without a boundary, as in $effect.root).
const svelteCuts: { module: RegExp; edits: [string, string][]; drop?: string[] }[] = [
  {
    module: /\/svelte\/src\/internal\/client\/reactivity\/async\.js$/,
    edits: [
      ["\tif (async.length === 0 && pending.length === 0) {\n\t\tfn(deriveds);\n\t\treturn;\n\t}\n", "\tif (async.length === 0 && pending.length === 0) {\n\t\tfn(deriveds);\n\t\treturn;\n\t}\n\tthrow new Error('async markup is not built in');\n"],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/client\/dom\/elements\/transitions\.js$/,
    edits: [
      ['export function animation(element, get_fn, get_params) {\n', "export function animation(element, get_fn, get_params) {\n\tthrow new Error('animate: is not built in');\n"],
      ['export function transition(flags, element, get_fn, get_params) {\n', "export function transition(flags, element, get_fn, get_params) {\n\tthrow new Error('transitions are not built in');\n"],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/client\/reactivity\/batch\.js$/,
    edits: [
      ['if (this.is_fork) return true;', ''],
      ['!batch.is_fork && this.#intersects(batch)', 'this.#intersects(batch)'],
      ['if (!this.is_fork) {', 'if (true) {'],
      ['(!this.is_fork && this.prev === null && this.next === null)', '(this.prev === null && this.next === null)'],
      ['if (batch === this || batch.is_fork) continue;', 'if (batch === this) continue;'],
    ],
    drop: ['skip_effect', 'unskip_effect', 'activate', 'deactivate', 'increment', 'decrement', 'ondiscard', 'settled'],
  },
  {
    module: /\/svelte\/src\/internal\/client\/runtime\.js$/,
    edits: [['var is_fork = current_batch?.is_fork;', 'var is_fork = false;']],
  },
  {
    module: /\/svelte\/src\/internal\/client\/reactivity\/deriveds\.js$/,
    edits: [
      ['if (!current_batch?.is_fork || derived.deps === null) {', 'if (true) {'],
      ['if (effect_tracking() || current_batch?.is_fork) {', 'if (effect_tracking()) {'],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/client\/reactivity\/sources\.js$/,
    edits: [
      ['\t\tif ((flags & EAGER_EFFECT) !== 0) {\n', '\t\tif (false) {\n'],
      ['if (!batch.is_fork && eager_effects.size > 0 && !eager_effects_deferred) {', 'if (false) {'],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/client\/reactivity\/effects\.js$/,
    edits: [
      ['export function eager_effect(fn) {\n', "export function eager_effect(fn) {\n\tthrow new Error('eager effects are not built in');\n"],
      ['var transitions = effect.nodes && effect.nodes.t;', 'var transitions = null;'],
      ['var t = effect.nodes && effect.nodes.t;', 'var t = null;'],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/client\/dom\/blocks\/each\.js$/,
    edits: [
      ['var is_animated = (flags & EACH_IS_ANIMATED) !== 0;', 'var is_animated = false;'],
      ['\t\t\t\tif (group) {\n\t\t\t\t\tgroup.pending.delete(effect);', '\t\t\t\tif (false) {\n\t\t\t\t\tgroup.pending.delete(effect);'],
      ['\t} else {\n\t\tgroup = {\n\t\t\tpending: new Set(to_destroy),', "\t} else {\n\t\tthrow new Error('outros are not built in');\n\t\tgroup = {\n\t\t\tpending: new Set(to_destroy),"],
      ['if (state.outrogroups !== null) {', 'if (false) {'],
      // without deferred appends (the async mode) a batch's keys are committed as soon as they are set
      ['\tif (state.pending.size > 0) {\n\t\tpreserved_effects = new Set();', '\tif (false) {\n\t\tpreserved_effects = new Set();'],
      ['controlled_anchor !== null && state.pending.size === 0;', 'controlled_anchor !== null;'],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/shared\/attributes\.js$/,
    edits: [
      ['\t\t\t} else if (classname.length) {\n', "\t\t\t} else if ((' ' + classname + ' ').includes(' ' + key + ' ')) {\n\t\t\t\tthrow new Error('a class: directive for a class its element already has is not built in');\n\t\t\t} else if (false) {\n"],
      ['\t\tif (value) {\n\t\t\t// strip comments', "\t\tif (value) throw new Error('a style attribute beside style: directives is not built in');\n\t\tif (false) {\n\t\t\t// strip comments"],
    ],
  },
  {
    module: /\/svelte\/src\/store\/shared\/index\.js$/,
    edits: [["\tif (!stores_array.every(Boolean)) {\n\t\tthrow new Error('derived() expects stores as input, got a falsy value');\n\t}\n", '']],
  },
  {
    module: /\/svelte\/src\/internal\/client\/render\.js$/,
    edits: [
      ['\t\treturn () => {\n\t\t\tfor (var event_name of registered_events) {', '\t\treturn;\n\t\t() => {\n\t\t\tfor (var event_name of registered_events) {'],
      ['\tmounted_components.set(component, unmount);\n', ''],
      ['export function unmount(component, options) {\n', "export function unmount(component, options) {\n\tthrow new Error('unmount is not built in');\n"],
      ["import { boundary } from './dom/blocks/boundary.js';", "import { branch } from './reactivity/effects.js';\nconst boundary = (node, _props, children) => branch(() => children(node));"],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/client\/dom\/hydration\.js$/,
    edits: [
      [
        'export let hydrating = false;\n\n/** @param {boolean} value */\nexport function set_hydrating(value) {\n\thydrating = value;\n}',
        "export const hydrating = false;\n\n/** @param {boolean} value */\nexport function set_hydrating(value) {\n\tif (value) throw new Error('hydration is not built in');\n}",
      ],
    ],
  },
  {
    module: /\/svelte\/src\/internal\/client\/proxy\.js$/,
    edits: [
      [
        '\tif (prototype !== object_prototype && prototype !== array_prototype) {\n\t\treturn value;\n\t}\n',
        "\tif (prototype !== object_prototype && prototype !== array_prototype) {\n\t\treturn value;\n\t}\n\tthrow new Error('deep $state is not built in: use $state.raw');\n",
      ],
    ],
  },
  {
    module: /\/svelte\/src\/utils\.js$/,
    edits: [
      ['const DOM_PROPERTIES = [\n', 'const DOM_PROPERTIES = /* @__PURE__ */ (() => [\n'],
      ["\t'disableRemotePlayback'\n];\n\n/**\n * @param {string} name\n */\nexport function is_dom_property", "\t'disableRemotePlayback'\n])();\n\n/**\n * @param {string} name\n */\nexport function is_dom_property"],
    ],
  },
];
const cutSvelte: Plugin = {
  name: 'cut-svelte',
  apply: 'build',
  transform(code, id) {
    const cut = svelteCuts.find((c) => c.module.test(id));
    if (!cut) return null;
    // Edited with a map, so the bundle's source map still reaches Svelte's files.
    const out = new MagicString(code);
    for (const [from, to] of cut.edits) {
      if (!code.includes(from)) this.error(`${id} changed: review its cut in vite.config.ts`);
      out.replaceAll(from, to);
    }
    for (const name of cut.drop ?? []) {
      const at = code.indexOf(`\n\t${name}(`);
      const end = code.indexOf('\n\t}\n', at);
      if (at < 0 || end < 0) this.error(`${id} changed: review its cut in vite.config.ts`);
      out.remove(at, end + 3);
    }
    return { code: out.toString(), map: out.generateMap({ hires: true }) };
  },
  // A dropped method is one nothing left after minifying calls: the build fails once something does.
  generateBundle(_, bundle) {
    for (const chunk of Object.values(bundle)) {
      for (const name of svelteCuts.flatMap((c) => c.drop ?? [])) {
        if (chunk.type === 'chunk' && chunk.code.includes(`.${name}(`)) this.error(`${chunk.fileName} calls ${name}, which a cut in vite.config.ts drops`);
      }
    }
  },
};

// A component keys its store subscriptions by the store's name, a string nothing else reads:
// numbered per component instead, the names drop out of the bundle.
const storeGet = /\$\.store_get\(([\w$]+), '\$[\w$]+', \$\$stores\)/g;
const numberStores: Plugin = {
  name: 'number-stores',
  apply: 'build',
  enforce: 'post',
  transform(code, id) {
    if (!id.endsWith('.svelte')) return null;
    const keys = new Map<string, number>();
    const out = new MagicString(code);
    for (const m of code.matchAll(storeGet)) {
      if (!keys.has(m[1])) keys.set(m[1], keys.size);
      out.overwrite(m.index, m.index + m[0].length, `$.store_get(${m[1]}, ${keys.get(m[1])}, $$stores)`);
    }
    return { code: out.toString(), map: out.generateMap({ hires: true }) };
  },
};

// Terser before Vite's own minifier: its passes inline and collapse what the other leaves, and
// the two together write less than either alone. Default compress options only (none of the
// unsafe ones); names are left to the second minifier.
const terserFirst: Plugin = {
  name: 'terser-first',
  apply: 'build',
  async renderChunk(code, chunk) {
    const out = await minify(code, { module: true, ecma: 2020, compress: { passes: 3 }, mangle: false, sourceMap: { asObject: true } });
    if (out.code === undefined) this.error(`terser wrote nothing for ${chunk.fileName}`);
    return { code: out.code, map: out.map as string };
  },
};

// Short scoping classes: each component's one is repeated in its markup and its style sheet.
// Every component with a style sheet has "_" and its place among them by path, so the names stay
// two or three letters long and the same from build to build; no class of ours starts with "_".
const src = resolve(import.meta.dirname, 'src');
const styled = (readdirSync(src, { recursive: true }) as string[])
  .filter((f) => f.endsWith('.svelte') && readFileSync(join(src, f), 'utf8').includes('<style'))
  .map((f) => join(src, f))
  .sort();
function scopeClass({ hash, filename }: { hash: (s: string) => string; filename: string }): string {
  const at = styled.indexOf(resolve(filename));
  return at >= 0 ? '_' + at.toString(36) : 's' + hash(filename);
}

// The page is served from the desktop shell's own origin, so every asset path is relative.
export default defineConfig({
  base: './',
  plugins: [directDynamicImport, cutSvelte, numberStores, terserFirst, svelte({ compilerOptions: { runes: true, discloseVersion: false, cssHash: scopeClass } })],
  // The tracks worker is bundled on its own, and minified the same way.
  // No style uses light-dark(), so the stand-in lightningcss writes for it beside color-scheme
  // would only add bytes.
  css: { lightningcss: { exclude: Features.LightDark } },
  worker: { plugins: () => [terserFirst] },
  build: {
    target: 'es2022',
    emptyOutDir: true,
    reportCompressedSize: false,
    // Every engine the page runs in knows module preloading; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
