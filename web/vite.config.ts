import { defineConfig } from 'vite';

// The page is embedded into the program and served from its own scheme, so every
// path is absolute from the page root and no development server is involved.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'safari16',
    assetsInlineLimit: 0,
    sourcemap: false,
    emptyOutDir: true,
  },
});
