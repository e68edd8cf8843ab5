import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop program embeds exactly five files from dist/ (index.html, one script,
// one style sheet, the logo and the author picture) under fixed names, so the output
// names and the asset handling are pinned here.
export default defineConfig({
  plugins: [react()],
  publicDir: false,
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash:8].js',
        chunkFileNames: 'assets/index-[hash:8].js',
        assetFileNames: (asset) =>
          (asset.names ?? []).some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash:8][extname]'
            : 'assets/[name]-[hash:8][extname]',
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/unit/setup.ts'],
    restoreMocks: true,
    // A test or hook that hangs fails with its name after a minute; the slowest take a few
    // seconds on a machine busy with builds, where the defaults (5 s and 10 s) are too tight.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    teardownTimeout: 60_000,
    // The build machine is shared with the C++ build; a few workers are plenty here.
    maxWorkers: 4,
    minWorkers: 1,
  },
});
