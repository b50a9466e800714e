// The hotkey editors in Chromium, against the cards page of the built gallery:
// the stand-in bridge records every `hotkeys_*` call and keeps the settings.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { artifactPath, useGallery } from './harness.mjs';

const gallery = useGallery();
let page;

/** Opens the cards page with these settings stored, then shows the editors. */
async function openEditors(stored = {}) {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'cards.html'));
  await page.waitForSelector('.gallery');
  await page.evaluate((values) => Object.assign(window.__gallerySettings, values), stored);
  await page.getByRole('button', { name: 'Mount hotkeys' }).click();
  await page.locator('[data-hotkey=correct] .hotkey-key').first().waitFor();
}

const editor = (which) => page.locator(`[data-hotkey=${which}]`);
const caps = (which) => editor(which).locator('.hotkey-key').allTextContents();
const hotkeyCalls = () =>
  page.evaluate(() => window.__galleryCalls.filter((call) => call.cmd.startsWith('hotkeys_')));
const setting = (key) => page.evaluate((name) => window.__gallerySettings[name], key);
const clearCalls = () => page.evaluate(() => window.__galleryCalls.splice(0));

async function startCapture(which) {
  await editor(which).getByRole('button', { name: 'Change' }).click();
  await editor(which).getByText('Press a key combination…').waitFor();
}

beforeEach(async () => {
  await openEditors();
});

describe('HotkeyCapture', () => {
  test('records a combination, ignoring bare modifiers and bare keys, and stores it', async () => {
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'C']);
    assert.equal(await editor('correct').getByRole('button', { name: 'Reset' }).count(), 0, 'no Reset at the default');
    await clearCalls();

    await startCapture('correct');
    // Only the hotkey being edited is let go: the other one keeps working meanwhile.
    assert.deepEqual(await hotkeyCalls(), [{ cmd: 'hotkeys_unregister', args: { which: 'correct' } }]);
    await page.keyboard.press('Control');
    await page.keyboard.press('Shift');
    await page.keyboard.press('KeyK');
    await page.keyboard.press('F5');
    assert.equal(await editor('correct').getByText('Press a key combination…').count(), 1, 'nothing recorded yet');
    assert.equal(await editor('correct').getByRole('button', { name: 'Save' }).count(), 0);

    await page.keyboard.press('Control+Shift+KeyK');
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'K']);
    await page.keyboard.press('Meta+KeyK');
    assert.deepEqual(await caps('correct'), ['Super', 'K'], 'the meta key shows as Super on Linux');
    await page.keyboard.press('Control+Shift+KeyK');
    await page.screenshot({ path: artifactPath('hotkey-capturing.png') });

    await editor('correct').getByRole('button', { name: 'Save' }).click();
    await editor('correct').getByText('Saved').waitFor();
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'K']);
    assert.equal(await setting('hotkey'), 'Control+Shift+K');
    assert.deepEqual((await hotkeyCalls()).slice(-1), [
      { cmd: 'hotkeys_register', args: { which: 'correct', accelerator: 'Control+Shift+K' } },
    ]);
    assert.equal(await editor('correct').getByRole('button', { name: 'Reset' }).count(), 1);
  });

  test('Escape cancels the capture and grabs the previous hotkey again', async () => {
    await startCapture('correct');
    await page.keyboard.press('Control+Shift+KeyJ');
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'J']);
    await clearCalls();
    await page.keyboard.press('Escape');
    await editor('correct').getByRole('button', { name: 'Change' }).waitFor();
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'C']);
    assert.deepEqual(await hotkeyCalls(), [
      { cmd: 'hotkeys_register', args: { which: 'correct', accelerator: 'CommandOrControl+Shift+C' } },
    ]);
    assert.equal(await setting('hotkey'), undefined, 'nothing stored');
  });

  test('the other hotkey’s keys count as taken even when written differently', async () => {
    // The look-up hotkey is stored as its default, "CommandOrControl+Shift+E".
    await startCapture('correct');
    await clearCalls();
    await page.keyboard.press('Control+Shift+KeyE');
    await editor('correct').getByRole('button', { name: 'Save' }).click();
    await editor('correct').getByText('That shortcut is already used by the other hotkey.').waitFor();
    assert.deepEqual(await hotkeyCalls(), [], 'nothing registered');
    assert.equal(await setting('hotkey'), undefined);

    // Still recording: another combination clears the mark and saves.
    await page.keyboard.press('Control+Alt+KeyE');
    assert.equal(await editor('correct').locator('.hotkey-conflict').count(), 0);
    await editor('correct').getByRole('button', { name: 'Save' }).click();
    await editor('correct').getByText('Saved').waitFor();
    assert.equal(await setting('hotkey'), 'Control+Alt+E');
  });

  test('a combination that cannot be grabbed shows why and leaves the previous hotkey working', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.hotkeys_register = ({ accelerator }) => {
        if (accelerator === 'Control+Alt+K') throw new Error('Control+Alt+K is taken by another program');
        return null;
      };
    });
    await startCapture('correct');
    await clearCalls();
    await page.keyboard.press('Control+Alt+KeyK');
    await editor('correct').getByRole('button', { name: 'Save' }).click();
    const error = editor('correct').getByRole('alert');
    await error.waitFor();
    assert.equal(await error.textContent(), 'Control+Alt+K is taken by another program');
    assert.deepEqual(await hotkeyCalls(), [
      { cmd: 'hotkeys_register', args: { which: 'correct', accelerator: 'Control+Alt+K' } },
      { cmd: 'hotkeys_register', args: { which: 'correct', accelerator: 'CommandOrControl+Shift+C' } },
    ]);
    assert.equal(await setting('hotkey'), undefined, 'nothing stored');
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'C']);
    await page.screenshot({ path: artifactPath('hotkey-error.png') });

    // A failed Reset does the same: the error, the previous hotkey grabbed again, nothing stored.
    await openEditors({ lookupHotkey: 'Control+Alt+L' });
    await page.evaluate(() => {
      window.__galleryAnswers.hotkeys_register = ({ accelerator }) => {
        if (accelerator === 'CommandOrControl+Shift+E') throw new Error('taken');
        return null;
      };
    });
    await clearCalls();
    await editor('lookup').getByRole('button', { name: 'Reset' }).click();
    await editor('lookup').getByRole('alert').waitFor();
    assert.deepEqual((await hotkeyCalls()).slice(1), [
      { cmd: 'hotkeys_register', args: { which: 'lookup', accelerator: 'CommandOrControl+Shift+E' } },
      { cmd: 'hotkeys_register', args: { which: 'lookup', accelerator: 'Control+Alt+L' } },
    ]);
    assert.equal(await setting('lookupHotkey'), 'Control+Alt+L');

    // A Cancel whose grab fails says so instead of pretending the hotkey works.
    await page.evaluate(() => {
      window.__galleryAnswers.hotkeys_register = () => {
        throw new Error('Control+Alt+L is taken by another program');
      };
    });
    await startCapture('lookup');
    await editor('lookup').getByRole('button', { name: 'Cancel' }).click();
    await editor('lookup').getByText('Control+Alt+L is taken by another program').waitFor();
    assert.deepEqual(await caps('lookup'), ['Ctrl', 'Alt', 'L']);
  });

  test('a setting that cannot be stored grabs the previous hotkey again', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.settings_set = () => {
        throw new Error('settings could not be saved');
      };
    });
    await startCapture('lookup');
    await page.keyboard.press('Control+Shift+KeyL');
    await clearCalls();
    await editor('lookup').getByRole('button', { name: 'Save' }).click();
    await editor('lookup').getByText('settings could not be saved').waitFor();
    assert.deepEqual(await hotkeyCalls(), [
      { cmd: 'hotkeys_register', args: { which: 'lookup', accelerator: 'Control+Shift+L' } },
      { cmd: 'hotkeys_register', args: { which: 'lookup', accelerator: 'CommandOrControl+Shift+E' } },
    ]);
    assert.deepEqual(await caps('lookup'), ['Ctrl', 'Shift', 'E']);
  });

  test('Reset stores the default text and grabs it', async () => {
    await openEditors({ hotkey: 'Control+Shift+K' });
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'K']);
    await clearCalls();
    await editor('correct').getByRole('button', { name: 'Reset' }).click();
    await editor('correct').getByText('Saved').waitFor();
    assert.equal(await setting('hotkey'), 'CommandOrControl+Shift+C');
    assert.deepEqual(await hotkeyCalls(), [
      { cmd: 'hotkeys_unregister', args: { which: 'correct' } },
      { cmd: 'hotkeys_register', args: { which: 'correct', accelerator: 'CommandOrControl+Shift+C' } },
    ]);
    assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'C']);
    assert.equal(await editor('correct').getByRole('button', { name: 'Reset' }).count(), 0);
  });

  // Each way of leaving the recorder ends it as Cancel does: the hotkey grabbed again,
  // nothing stored, and the keys typed afterwards reach the page.
  const leaving = [
    ['the window hidden', () =>
      page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.visibilityState;
      })],
    ['the window left for another program', () => page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')))],
    ['another field clicked', () => page.getByTestId('hotkeys-field').click()],
    ['another field focused without a click', () => page.getByTestId('hotkeys-field').evaluate((el) => el.focus())],
    ['the other editor’s Change', () => editor('lookup').getByRole('button', { name: 'Change' }).click()],
    ['the editor unmounted', () => page.evaluate(() => window.__galleryShowHotkeys(false))],
  ];
  for (const [way, leave] of leaving) {
    test(`recording ends with ${way}: the hotkey is grabbed again and typing gets through`, async () => {
      await startCapture('correct');
      await page.keyboard.press('Control+Shift+KeyJ');
      await clearCalls();
      await leave();
      await page.waitForFunction(() =>
        window.__galleryCalls.some((call) => call.cmd === 'hotkeys_register' && call.args.which === 'correct'),
      );
      const calls = await hotkeyCalls();
      assert.deepEqual(
        calls.filter((call) => call.args.which === 'correct'),
        [{ cmd: 'hotkeys_register', args: { which: 'correct', accelerator: 'CommandOrControl+Shift+C' } }],
      );
      assert.equal(await setting('hotkey'), undefined, 'nothing stored');
      if (way !== 'the editor unmounted') {
        await editor('correct').getByRole('button', { name: 'Change' }).waitFor();
        assert.deepEqual(await caps('correct'), ['Ctrl', 'Shift', 'C']);
      }
      if (way === 'the other editor’s Change') {
        // The other one records now, and it alone is let go.
        assert.deepEqual(calls.filter((call) => call.args.which === 'lookup'), [
          { cmd: 'hotkeys_unregister', args: { which: 'lookup' } },
        ]);
        await page.keyboard.press('Escape');
        await editor('lookup').getByRole('button', { name: 'Change' }).waitFor();
      }
      await page.getByTestId('hotkeys-field').fill('');
      await page.getByTestId('hotkeys-field').focus();
      await page.keyboard.type('typed after');
      assert.equal(await page.getByTestId('hotkeys-field').inputValue(), 'typed after');
    });
  }

  test('a recording left while its hotkey is still being let go grabs it again after the release', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.hotkeys_unregister = () => new Promise((done) => (window.__releaseUnregister = done));
    });
    await clearCalls();
    await editor('correct').getByRole('button', { name: 'Change' }).click();
    await page.evaluate(() => window.__galleryShowHotkeys(false));
    await page.waitForFunction(() => window.__galleryCalls.some((call) => call.cmd === 'hotkeys_register'));
    await page.evaluate(() => window.__releaseUnregister(null));
    assert.deepEqual(await hotkeyCalls(), [
      { cmd: 'hotkeys_unregister', args: { which: 'correct' } },
      { cmd: 'hotkeys_register', args: { which: 'correct', accelerator: 'CommandOrControl+Shift+C' } },
    ]);
  });

  test('leaving the page while recording grabs the hotkey again', async () => {
    await startCapture('lookup');
    await clearCalls();
    await page.getByRole('button', { name: 'Unmount hotkeys' }).click();
    await page.waitForFunction(() => window.__galleryCalls.some((call) => call.cmd === 'hotkeys_register'));
    assert.deepEqual(await hotkeyCalls(), [
      { cmd: 'hotkeys_register', args: { which: 'lookup', accelerator: 'CommandOrControl+Shift+E' } },
    ]);
  });
});

// The editors inside the Settings view of the main window's frame: leaving Settings'
// own way ends the recording too.
describe('HotkeyCapture in Settings', () => {
  const correct = () => page.locator('[data-hotkey=correct]');
  const registered = () =>
    page.evaluate(() =>
      window.__galleryCalls.filter((call) => call.cmd === 'hotkeys_register').map((call) => call.args),
    );

  // `frame`: the Settings view inside the main window's frame (its sidebar leads to the
  // other pages), else Settings alone, signed out, with the own key's fields shown.
  async function openSettings(frame) {
    if (frame) {
      await page.goto(gallery.server.url.replace('index.html', 'layout.html?views&page=settings'));
    } else {
      await page.goto(gallery.server.url.replace('index.html', 'records.html'));
      await page.waitForFunction(() => typeof window.__mountRecords === 'function');
      await page.evaluate(() => window.__mountRecords('settings'));
      await page.locator('[data-field=model] input').waitFor();
    }
    await correct().locator('.hotkey-key').first().waitFor();
    await correct().scrollIntoViewIfNeeded();
    await correct().getByRole('button', { name: 'Change' }).click();
    await correct().getByText('Press a key combination…').waitFor();
    await page.evaluate(() => window.__galleryCalls.splice(0));
  }

  const cases = [
    ['another section chosen in the menu', () => page.locator('[data-nav=updates]').click()],
    [
      'the recorder scrolled out of view',
      async () => {
        const box = await page.locator('.settings-scroll').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.wheel(0, 3000);
      },
    ],
    ['another page', () => page.locator('.sidebar-nav-item[aria-label=History]').click(), true],
    ['the Model field clicked', () => page.locator('[data-field=model] input').click()],
  ];
  for (const [way, leave, frame] of cases) {
    test(`Change, then ${way}: the hotkey is grabbed again`, async () => {
      await openSettings(frame);
      await leave();
      await page.waitForFunction(() => window.__galleryCalls.some((call) => call.cmd === 'hotkeys_register'));
      assert.deepEqual(await registered(), [{ which: 'correct', accelerator: 'CommandOrControl+Shift+C' }]);
      if (way === 'the Model field clicked') {
        // What the learner types goes into the field, not into a recorder.
        await page.keyboard.type('google/gemini-2.5-flash');
        assert.equal(await page.locator('[data-field=model] input').inputValue(), 'google/gemini-2.5-flash');
        assert.deepEqual(await correct().locator('.hotkey-key').allTextContents(), ['Ctrl', 'Shift', 'C']);
      }
    });
  }
});
