// The theme preference in Chromium, against the built gallery: what a stored
// value reads as, following the system, and a choice reaching every window.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { useGallery } from './harness.mjs';

const gallery = useGallery();
beforeEach(async () => {
  for (const page of gallery.browser.context.pages().slice(1)) await page.close();
});

/** Opens the gallery with `stored` in "quorvo.theme" (null: nothing stored) and the system scheme given. */
async function openWith(stored, scheme) {
  const page = gallery.browser.context.pages()[0];
  await page.emulateMedia({ colorScheme: scheme });
  await page.goto(gallery.server.url);
  await page.evaluate((value) => {
    if (value === null) localStorage.removeItem('quorvo.theme');
    else localStorage.setItem('quorvo.theme', value);
  }, stored);
  await page.reload();
  await page.waitForSelector('.gallery');
  return page;
}

/** Waits until the window shows `state` ("pref → resolved"), then checks the root's theme. */
async function expectShown(page, state) {
  await page
    .waitForFunction((want) => document.querySelector('[data-testid=theme-state]').textContent === want, state, { timeout: 3000 })
    .catch(() => {});
  assert.deepEqual(await shown(page), [state, state.split(' → ')[1]]);
}

const shown = (page) =>
  page.evaluate(() => [document.querySelector('[data-testid=theme-state]').textContent, document.documentElement.dataset.theme]);

test('a stored preference reads as itself, anything else as "system"', async () => {
  const cases = [
    [null, 'dark', 'system → dark'],
    ['purple', 'dark', 'system → dark'],
    ['purple', 'light', 'system → light'],
    ['blue', 'dark', 'system → dark'],
    ['Dark', 'light', 'system → light'],
    ['system', 'dark', 'system → dark'],
    ['light', 'dark', 'light → light'],
    ['dark', 'light', 'dark → dark'],
  ];
  for (const [stored, scheme, expected] of cases) {
    const page = await openWith(stored, scheme);
    const [state, attribute] = await shown(page);
    assert.equal(state, expected, `stored ${stored} with a ${scheme} system`);
    assert.equal(attribute, expected.split(' → ')[1]);
  }
});

test('only "system" follows the operating system while the window is open', async () => {
  const page = await openWith('purple', 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await expectShown(page, 'system → light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await expectShown(page, 'system → dark');

  await page.getByRole('button', { name: 'light', exact: true }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvo.theme')), 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.emulateMedia({ colorScheme: 'dark' });
  // Media-query changes are delivered while the page renders its next frame.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await expectShown(page, 'light → light');
});

test('a choice reaches every open window at once and sets each native window theme', async () => {
  const main = await openWith(null, 'light');
  const other = await gallery.browser.context.newPage();
  await other.goto(gallery.server.url);
  await other.waitForSelector('.gallery');
  await expectShown(other, 'system → light');

  await main.getByRole('button', { name: 'dark', exact: true }).click();
  await other.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await expectShown(other, 'dark → dark');
  assert.equal(await main.evaluate(() => localStorage.getItem('quorvo.theme')), 'dark');

  // Back to "system": both follow the operating system again.
  await main.getByRole('button', { name: 'system', exact: true }).click();
  await other.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await expectShown(other, 'system → light');

  const nativeThemes = (page) =>
    page.evaluate(() =>
      window.__galleryCalls.filter((call) => call.cmd === 'plugin:window|set_theme').map((call) => call.args.value),
    );
  assert.deepEqual(await nativeThemes(main), [null, 'dark', null]);
  assert.deepEqual(await nativeThemes(other), [null, 'dark', null]);
  const emitted = await main.evaluate(() =>
    window.__galleryCalls.filter((call) => call.cmd === 'plugin:event|emit').map((call) => call.args),
  );
  assert.deepEqual(emitted, [
    { event: 'theme-changed', payload: 'dark' },
    { event: 'theme-changed', payload: 'system' },
  ]);
});
