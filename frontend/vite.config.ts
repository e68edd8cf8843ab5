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
    // The build machine is shared with the C++ build; a few workers are plenty here.
    maxWorkers: 4,
    minWorkers: 1,
  },
});
