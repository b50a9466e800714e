import { defineConfig, mergeConfig } from 'vite';
import page from '../../vite.config';

// The component gallery is a page of its own, built only for the browser tests
// and never part of the embedded page.
const web = new URL('../../', import.meta.url).pathname;

export default mergeConfig(
  page,
  defineConfig({
    root: web,
    build: {
      outDir: new URL('../test-artifacts/ui/gallery-dist/', new URL(web, 'file:')).pathname,
      emptyOutDir: true,
      rollupOptions: {
        input: {
          gallery: `${web}src/gallery/index.html`,
          cards: `${web}src/gallery/cards.html`,
          account: `${web}src/gallery/account.html`,
          ask: `${web}src/gallery/ask.html`,
          records: `${web}src/gallery/records.html`,
          upkeep: `${web}src/gallery/upkeep.html`,
          practice: `${web}src/gallery/practice.html`,
          layout: `${web}src/gallery/layout.html`,
        },
      },
    },
  }),
);
