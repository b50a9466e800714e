// The gallery for the real program's windows: the WebKitGTK end-to-end test
// injects this bundle into every page, so the components are drawn with the
// stylesheet and the typefaces that the program serves from its own scheme.
// It reports what it sees as log records ("E2E <label> ..."), which the test
// reads from the log file.
import { render } from 'preact';
import { initTheme } from '../theme';
import { Gallery } from './Gallery';
import galleryStyle from './gallery.css?inline';

declare global {
  interface Window {
    __quorvoPageDispatch?: (event: string, payload: unknown) => void;
  }
}

const label = window.__QUORVO_LABEL__ ?? 'main';

function report(text: string): void {
  window.webkit?.messageHandlers?.quorvo
    ?.postMessage({ cmd: 'plugin:log|log', args: { level: 3, message: `E2E ${label} ${text}` } })
    .catch(() => {});
}

function loadedFaces(): string[] {
  const faces = new Set<string>();
  document.fonts.forEach((face) => {
    if (face.status !== 'loaded') return;
    const subset = /U\+400/i.test(face.unicodeRange) ? 'cyrillic' : 'latin';
    faces.add(`${face.family.replaceAll('"', '')} ${face.weight} ${face.style} ${subset}`);
  });
  return [...faces].sort();
}

async function start(): Promise<void> {
  // This bundle carries its own copy of the bridge, which replaced the page's
  // event dispatcher (kept aside by the bundle's first line); both hear every event.
  const pageDispatch = window.__quorvoPageDispatch;
  const ownDispatch = window.__quorvoDispatch;
  if (pageDispatch && ownDispatch && pageDispatch !== ownDispatch) {
    window.__quorvoDispatch = (event, payload) => {
      pageDispatch(event, payload);
      ownDispatch(event, payload);
    };
  }
  new MutationObserver(() => report(`theme ${document.documentElement.dataset.theme}`)).observe(
    document.documentElement,
    { attributes: true, attributeFilter: ['data-theme'] },
  );
  report(`theme at start ${document.documentElement.dataset.theme}`);
  if (label !== 'main') return;

  const style = document.createElement('style');
  style.textContent = `${galleryStyle}\n#gallery-host { position: fixed; inset: 0; z-index: 50; background: var(--paper); }`;
  document.head.append(style);
  const host = document.createElement('div');
  host.id = 'gallery-host';
  document.body.append(host);
  initTheme();
  render(<Gallery />, host);

  await document.fonts.ready;
  report(`gallery fonts ${loadedFaces().join(', ')}`);
  // Where the test should click, once the window is shown at its real size.
  const reportDarkButton = () =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const dark = [...host.querySelectorAll('button')].find((button) => button.textContent === 'dark');
        const box = dark?.getBoundingClientRect();
        if (box) report(`dark button at ${Math.round(box.x + box.width / 2)} ${Math.round(box.y + box.height / 2)}`);
      }),
    );
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') reportDarkButton();
  });
  if (document.visibilityState === 'visible') reportDarkButton();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void start());
else void start();
