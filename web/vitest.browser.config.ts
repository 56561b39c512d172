import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's chromium through playwright-core; they run one file at a time
// because they share loopback ports with the native tests.
export default defineConfig({
  test: {
    include: ['browser-tests/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
