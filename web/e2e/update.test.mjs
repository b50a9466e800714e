// The update prompt in Chromium, driven by updater snapshots as the core
// publishes them; its buttons call the core's update commands.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
let version = 0;

// One page for the whole file: the tests follow one update from offer to dismissal.
beforeEach(async () => {
  if (page) return;
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'upkeep.html'));
  await page.waitForFunction(() => typeof window.__mount === 'function');
  await page.evaluate(() => window.__mount('update'));
});

async function publish(state) {
  version += 1;
  await page.evaluate(
    ([v, s]) =>
      window.__quorvoDispatch('store-changed', {
        store: 'updaterStore',
        version: v,
        state: {
          status: 'idle',
          version: null,
          notes: null,
          progress: 0,
          progressKnown: false,
          error: null,
          shouldPrompt: false,
          ...s,
        },
      }),
    [version, state],
  );
}
const calls = (cmd) => page.evaluate((name) => window.__galleryCalls.filter((c) => c.cmd === name).length, cmd);

test('no prompt until the core asks for it', async () => {
  await publish({ status: 'ready', version: '0.8.0' });
  assert.equal(await page.locator('.update-overlay').count(), 0);
});

test('a ready update offers Restart & install with its notes over the whole window', async () => {
  await publish({ status: 'ready', version: '0.8.0', notes: 'Faster checks\n'.repeat(40), shouldPrompt: true });
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await page.locator('.update-title').textContent(), 'Update to 0.8.0');
  assert.equal(await page.locator('.update-error').count(), 0);
  const overlay = await page.locator('.update-overlay').evaluate((el) => {
    const s = getComputedStyle(el);
    return { position: s.position, z: s.zIndex, inset: [s.top, s.left, s.right, s.bottom].join(' ') };
  });
  assert.deepEqual(overlay, { position: 'fixed', z: '200', inset: '0px 0px 0px 0px' });
  const notes = await page.locator('.update-notes').evaluate((el) => ({ h: el.clientHeight, scroll: el.scrollHeight }));
  assert.ok(notes.h <= 220 && notes.scroll > notes.h, JSON.stringify(notes));
  assert.ok((await page.locator('.update-card').evaluate((el) => el.getBoundingClientRect().width)) <= 420);

  await page.getByRole('button', { name: 'Restart & install' }).click();
  await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'update_apply'));
});

test('a failed download shows the error and Retry, which applies again', async () => {
  await publish({
    status: 'error',
    version: '0.8.0',
    error: 'update signature does not verify',
    shouldPrompt: true,
  });
  await page.locator('.update-error').waitFor();
  // A sentence in the learner's language; the failure's own text is in the log.
  assert.equal(
    await page.locator('.update-error').textContent(),
    'The update could not be downloaded or installed. Try again; the details are in the log.',
  );
  const before = await calls('update_apply');
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.waitForFunction((n) => window.__galleryCalls.filter((c) => c.cmd === 'update_apply').length > n, before);
});

test('Later asks the core to dismiss; the prompt goes when the core says so', async () => {
  await page.getByRole('button', { name: 'Later' }).click();
  await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'update_dismiss'));
  await publish({ status: 'idle', version: '0.8.0' });
  await page.locator('.update-overlay').waitFor({ state: 'detached' });
});
