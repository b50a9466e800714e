import { defineConfig, mergeConfig } from 'vite';
import page from '../../vite.config';

// The gallery as one script that the WebKitGTK end-to-end test injects into the
// program's pages; built by that test only.
const web = new URL('../../', import.meta.url).pathname;

export default mergeConfig(
  page,
  defineConfig({
    root: web,
    build: {
      outDir: new URL('../test-artifacts/ui/webkit-inject/', new URL(web, 'file:')).pathname,
      emptyOutDir: true,
      lib: {
        entry: `${web}src/gallery/inject.tsx`,
        formats: ['iife'],
        name: 'quorvoGallery',
        fileName: () => 'gallery-inject.js',
      },
      rollupOptions: { output: { banner: 'window.__quorvoPageDispatch = window.__quorvoDispatch;' } },
    },
  }),
);
