import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The one chunk loaded on demand (the HMAC fallback) has no dependencies to preload, so Vite's
// preload wrapper around dynamic imports would only add bytes: import directly.
const preloadHelper = '\0vite/preload-helper.js';
const directDynamicImport: Plugin = {
  name: 'direct-dynamic-import',
  enforce: 'pre',
  resolveId: (id) => (id === preloadHelper ? id : null),
  load: (id) => (id === preloadHelper ? 'export const __vitePreload = (load) => load();' : null),
};

// The page is only ever mounted, never hydrated from server-rendered markup, so Svelte's hydration
// flag stays false. Made a constant, every hydration path in the runtime drops out of the bundle.
// Fails the build if Svelte's module no longer reads as expected, and fails loudly if anything
// ever tries to hydrate.
const hydrationModule = /\/svelte\/src\/internal\/client\/dom\/hydration\.js$/;
const noHydration: Plugin = {
  name: 'no-hydration',
  apply: 'build',
  transform(code, id) {
    if (!hydrationModule.test(id)) return null;
    const flag = 'export let hydrating = false;';
    const setter = /export function set_hydrating\(value\) \{\n\thydrating = value;\n\}/;
    if (!code.includes(flag) || !setter.test(code)) this.error('svelte/internal/client/dom/hydration.js changed: review the no-hydration plugin');
    return code
      .replace(flag, 'export const hydrating = false;')
      .replace(setter, "export function set_hydrating(value) {\n\tif (value) throw new Error('hydration is not built in');\n}");
  },
};

// Short scoping classes: each component's one is repeated in its markup and its style sheet.
// Lengthened where two components would meet on the same one.
const scopeOwners = new Map<string, string>();
function scopeClass({ hash, filename }: { hash: (s: string) => string; filename: string }): string {
  const full = hash(filename);
  for (let n = 4; ; n++) {
    const name = 's' + full.slice(0, n);
    const owner = scopeOwners.get(name);
    if (owner === undefined || owner === filename || n >= full.length) {
      scopeOwners.set(name, filename);
      return name;
    }
  }
}

// The page is served from the desktop shell's own origin, so every asset path is relative.
export default defineConfig({
  base: './',
  plugins: [directDynamicImport, noHydration, svelte({ compilerOptions: { runes: true, discloseVersion: false, cssHash: scopeClass } })],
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
