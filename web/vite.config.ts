import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The page is served from the desktop shell's own origin, so every asset path is relative.
export default defineConfig({
  base: './',
  plugins: [svelte()],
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
