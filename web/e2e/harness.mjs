// Shared pieces of the page's browser tests: a static server for the built
// gallery on loopback, and Debian's Chromium driven through playwright-core.
import { after, before } from 'node:test';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = fileURLToPath(new URL('../../', import.meta.url));
export const artifacts = join(repo, 'test-artifacts', 'ui');
export const galleryDist = join(artifacts, 'gallery-dist');
export const galleryPath = '/src/gallery/index.html';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/** Serves the built gallery on 127.0.0.1 at a free port. */
export async function serveGallery() {
  statSync(join(galleryDist, galleryPath)); // fails early when the gallery was not built
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = resolve(galleryDist, `.${path}`);
    if (!file.startsWith(galleryDist)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}${galleryPath}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** A browser with a new, empty profile; `close` removes the profile again. */
export async function openBrowser(options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quorvo-ui-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1280, height: 800 },
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function artifactPath(name) {
  mkdirSync(artifacts, { recursive: true });
  return join(artifacts, name);
}

/**
 * Serves the built gallery and opens one browser for the whole test file, and
 * closes both after it: `gallery.server` and `gallery.browser` are set from the
 * file's first test on.
 */
export function useGallery() {
  const gallery = { server: undefined, browser: undefined };
  before(async () => {
    gallery.server = await serveGallery();
    gallery.browser = await openBrowser();
  });
  after(async () => {
    await gallery.browser?.close();
    await gallery.server?.close();
  });
  return gallery;
}
