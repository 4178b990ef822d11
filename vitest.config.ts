import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    environment: 'happy-dom',
    include: ['ui/test/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    reporters: ['dot'],
    pool: 'threads',
  },
});
