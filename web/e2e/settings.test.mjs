// The Settings view in Chromium: the stand-in bridge keeps the stores it reads
// and records the commands it sends.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'records.html'));
  await page.waitForFunction(() => typeof window.__mountRecords === 'function');
});

const publish = (store, state) => page.evaluate(([s, v]) => window.__publish(s, v), [store, state]);
const calls = (cmd) => page.evaluate((c) => window.__galleryCalls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const settingWrites = async () => (await calls('settings_set')).map((a) => `${a.key}=${a.value}`);
const mount = (language = 'en') => page.evaluate((l) => window.__mountRecords('settings', l), language);
// The Settings view ignores a confirming click that comes this soon after the arming one.
const confirmGuardMs = 600;
const settled = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 30))));
async function answer(cmd, value) {
  await page.evaluate(([c, v]) => {
    window.__galleryAnswers[c] = () => JSON.parse(v);
  }, [cmd, JSON.stringify(value)]);
}
const radio = (value) => page.locator(`input[name=ai-access][value=${value}]`);
const toggle = (label) => page.locator('label.toggle', { hasText: label }).locator('input');

describe('settings', () => {
  const cases = [
    {
      name: 'signed out with preferOwnKey false: the key row is checked, the account row disabled, the key fields shown',
      settings: { preferOwnKey: false },
      async act() {},
      async expect() {
        assert.equal(await radio('key').isChecked(), true);
        assert.equal(await radio('account').isDisabled(), true);
        await page.locator('[data-field=api-key] input[type=password]').waitFor();
      },
    },
    {
      name: 'autoPaste on and showPopup off: switching autoPaste off saves showPopup on first',
      settings: { autoPaste: true, showPopup: false },
      async act() {
        await toggle('Paste the correction automatically').uncheck({ force: true });
      },
      async expect() {
        await page.waitForFunction(() => window.__galleryCalls.filter((c) => c.cmd === 'settings_set').length === 2);
        assert.deepEqual(await settingWrites(), ['showPopup=true', 'autoPaste=false']);
      },
    },
    {
      name: 'autoPaste off and showPopup on: switching showPopup off turns autoPaste back on',
      settings: { autoPaste: false, showPopup: true },
      async act() {
        await toggle('Show the correction card').uncheck({ force: true });
      },
      async expect() {
        await page.waitForFunction(() => window.__galleryCalls.filter((c) => c.cmd === 'settings_set').length === 2);
        assert.deepEqual(await settingWrites(), ['autoPaste=true', 'showPopup=false']);
      },
    },
    {
      name: 'an API key typed with surrounding blanks is stored as typed',
      settings: {},
      async act() {
        await page.locator('[data-field=api-key] input').fill('  sk-or-v1-abc ');
        await page.locator('[data-field=api-key]').getByRole('button', { name: 'Save' }).click();
      },
      async expect() {
        await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'save_api_key'));
        assert.deepEqual(await calls('save_api_key'), [{ key: '  sk-or-v1-abc ' }]);
      },
    },
    {
      name: 'signed in: re-push needs a second click to run',
      settings: {},
      signedIn: true,
      async act() {
        await page.getByRole('button', { name: 'Re-upload all data' }).click();
        await page.getByRole('button', { name: 'Click again to confirm' }).click();
      },
      async expect() {
        await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'sync_reset_and_resync'));
        assert.equal((await calls('sync_reset_and_resync')).length, 1);
      },
    },
    {
      name: 'signed in: changes the server refused for good are said apart from those waiting',
      settings: {},
      signedIn: true,
      stores: { syncStore: { isSyncing: false, pendingCount: 0, rejectedCount: 2, lastError: null } },
      async act() {},
      async expect() {
        const card = page.locator('[data-card=sync]');
        assert.equal(
          await card.locator('.sync-rejected').textContent(),
          '2 changes were refused by the server and stay on this device only',
        );
        assert.doesNotMatch(await card.textContent(), /pending change/);
        await publish('syncStore', { isSyncing: false, pendingCount: 0, rejectedCount: 0, lastError: null });
        await settled();
        assert.equal(await card.locator('.sync-rejected').count(), 0);
      },
    },
    {
      name: 'signed in: rows from other devices that cannot be shown yet are counted with why, in both languages',
      settings: {},
      signedIn: true,
      stores: {
        syncStore: { isSyncing: false, pendingCount: 0, held: { waiting: 21, unfit: 1, tooLarge: 0, conflict: 0 }, lastError: null },
      },
      async act() {},
      async expect() {
        const held = page.locator('[data-card=sync] [data-testid=sync-held]');
        assert.match(await held.textContent(), /^22 entries from your other devices can't be shown on this device yet:/);
        assert.equal(await held.locator('[data-held=waiting]').textContent(), '21 wait for the entries they belong to');
        assert.equal(
          await held.locator('[data-held=unfit]').textContent(),
          "1 can't be read by this version of Quorvo; an update may show it",
        );
        assert.equal(await held.locator('[data-held=tooLarge]').count(), 0);
        await mount('ru');
        await settled();
        const ru = page.locator('[data-card=sync] [data-testid=sync-held]');
        assert.match(await ru.textContent(), /^22 записи с других ваших устройств пока нельзя показать/);
        assert.equal(await ru.locator('[data-held=waiting]').textContent(), '21 ждёт запись, к которой относится');
        await publish('syncStore', { isSyncing: false, held: { waiting: 0, unfit: 0, tooLarge: 0, conflict: 0 } });
        await settled();
        assert.equal(await page.locator('[data-testid=sync-held]').count(), 0);
      },
    },
    {
      name: 'signed in: a first sync that is still bringing rows says so, not that it is done',
      settings: {},
      signedIn: true,
      stores: {
        syncStore: { isSyncing: true, catchingUp: true, lastSyncAt: new Date().toISOString(), pendingCount: 0 },
      },
      async act() {},
      async expect() {
        const card = page.locator('[data-card=sync]');
        assert.equal(
          await card.locator('[data-testid=sync-under-way]').textContent(),
          'Sync under way: entries from your other devices are still arriving.',
        );
        assert.doesNotMatch(await card.textContent(), /Last synced/);
        // The run ended with rows still missing: said beside the time of the last pass.
        await publish('syncStore', { isSyncing: false, catchingUp: true, lastSyncAt: new Date().toISOString() });
        await card.locator('.sync-incomplete').waitFor();
        assert.match(await card.textContent(), /Last synced: just now/);
        assert.match(await card.locator('.sync-incomplete').textContent(), /Not everything from your other devices has arrived yet/);
        await publish('syncStore', { isSyncing: false, catchingUp: false, lastSyncAt: new Date().toISOString() });
        await settled();
        assert.equal(await card.locator('.sync-incomplete, [data-testid=sync-under-way]').count(), 0);
      },
    },
    {
      name: 'signed in: each refused edit shows the learner’s words and the server’s reason, to copy or dismiss',
      settings: {},
      signedIn: true,
      stores: {
        syncStore: {
          isSyncing: false,
          pendingCount: 0,
          rejectedCount: 1,
          refused: [
            {
              id: 4,
              table: 'corrections',
              row: { id: 'r1', original: 'Ich habe gegangen', corrected: 'Ich bin gegangen' },
              code: '23514',
              message: 'new row violates check constraint "refuses"',
              refusedAt: '2026-12-15T06:00:00.000Z',
            },
          ],
          lastError: null,
        },
      },
      async act() {
        const item = page.locator('[data-card=sync] [data-refused="4"]');
        await item.waitFor();
        assert.match(await item.textContent(), /Ich habe gegangen · Ich bin gegangen/);
        assert.match(await item.textContent(), /The server said: new row violates check constraint "refuses"/);
        await item.getByRole('button', { name: 'Dismiss' }).click();
      },
      async expect() {
        await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'sync_dismiss_refused'));
        assert.deepEqual(await calls('sync_dismiss_refused'), [{ id: 4 }]);
      },
    },
    {
      name: 'signed in while another account’s wipe waits: its own text and answer, no expired session, no sign-out',
      settings: {},
      signedIn: true,
      stores: {
        accountWipe: { pendingRows: 3 },
        syncStore: { isSyncing: false, lastError: { kind: 'auth', message: 'waiting', code: 'wipe-held' } },
      },
      async act() {
        const card = page.locator('[data-card=sync]');
        await card.locator('[data-testid=held-wipe]').waitFor();
        assert.match(
          await card.textContent(),
          /Changes of the previous account were not synced.*3 changes made while another account was signed in/,
        );
        assert.doesNotMatch(await card.textContent(), /session has expired|Sign in again/);
        await card.getByRole('button', { name: 'Delete them and go on' }).click();
      },
      async expect() {
        await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'sync_confirm_wipe'));
        assert.equal((await calls('auth_sign_out')).length, 0);
        // The run that follows the answer still ends "held" until it binds: nothing is shown for it.
        await publish('accountWipe', { pendingRows: null });
        await settled();
        const card = page.locator('[data-card=sync]');
        assert.equal(await card.locator('[data-testid=held-wipe], .sync-error').count(), 0);
        // A real expired session still says so.
        await publish('syncStore', { lastError: { kind: 'auth', message: 'Not authenticated' } });
        await card.getByRole('button', { name: 'Sign in again' }).waitFor();
      },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await answer('api_key_status', { stored: false });
      await publish('settings', c.settings);
      if (c.signedIn) {
        await publish('authStore', { user: { id: 'u1', email: 'me@example.com' }, isAuthenticated: true });
      }
      for (const [store, state] of Object.entries(c.stores ?? {})) await publish(store, state);
      await mount();
      await page.locator('[data-section=account]').waitFor();
      await settled();
      await page.evaluate(() => (window.__galleryCalls.length = 0));
      await c.act();
      await c.expect();
    });
  }

  test('the update button follows the updater state', async () => {
    await answer('plugin:app|version', '0.7.1');
    await mount();
    const button = page.locator('[data-card=updates] .btn').first();
    const rows = [
      [{ status: 'idle', version: null }, 'Check for updates', false],
      [{ status: 'checking' }, 'Checking…', true],
      [{ status: 'downloading', progress: 0.426, progressKnown: true }, 'Downloading… 43%', true],
      [{ status: 'downloading', progress: 0, progressKnown: false }, 'Downloading…', true],
      [{ status: 'ready', version: '0.8.0' }, 'Install 0.8.0', false],
      // One install at a time: the button waits while one runs.
      [{ status: 'ready', version: '0.8.0', installing: true }, 'Install 0.8.0', true],
      [{ status: 'error', version: null, error: 'signature mismatch', installing: false }, 'Check for updates', false],
    ];
    for (const [state, label, disabled] of rows) {
      await publish('updaterStore', state);
      await page.waitForFunction((l) => document.querySelector('[data-card=updates] .btn')?.textContent === l, label);
      assert.equal(await button.isDisabled(), disabled, label);
    }
    // Translated; the raw failure (a host name, a signature) stays in the log.
    assert.equal(
      await page.locator('[data-card=updates] .settings-error').textContent(),
      'Could not check for updates. Check the connection and try again; the details are in the log.',
    );
    assert.match(await page.locator('[data-card=updates] p').first().textContent(), /0\.7\.1/);
    await publish('updaterStore', { status: 'available', version: '0.8.0', error: null });
    await button.click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'update_apply'));
  });

  test('a check for updates that fails at once shows that it ran, and then when it was last tried', async () => {
    await answer('plugin:app|version', '0.7.1');
    await page.evaluate(() => {
      window.__galleryAnswers.update_check = () => {
        window.__publish('updaterStore', { status: 'error', version: null, error: 'connection refused' });
        return null;
      };
    });
    await publish('updaterStore', { status: 'error', version: null, error: 'connection refused' });
    await mount();
    const card = page.locator('[data-card=updates]');
    const button = card.locator('.btn').first();
    await card.locator('.settings-error').waitFor();
    assert.equal(await card.locator('.last-tried').count(), 0);
    await button.click();
    // The answer came at once; the try still shows as running.
    assert.equal(await button.textContent(), 'Checking…');
    assert.equal(await button.isDisabled(), true);
    assert.equal(await card.locator('.settings-error').count(), 0);
    await card.locator('.last-tried').waitFor();
    assert.match(await card.locator('.last-tried').textContent(), /^ Last tried at \d\d:\d\d:\d\d/);
    assert.equal(await button.textContent(), 'Check for updates');
    assert.equal((await calls('update_check')).length, 1);
  });

  test('the section highlight reaches the last sections when scrolled to the end, and follows the menu', async () => {
    await answer('api_key_status', { stored: false });
    await mount();
    await page.locator('[data-section=feedback]').waitFor();
    const current = () => page.locator('.settings-nav-item[aria-current=true]').getAttribute('data-nav');
    const scrollTo = (where) =>
      page.evaluate((w) => {
        const area = document.querySelector('.settings-scroll');
        area.scrollTop = w === 'end' ? area.scrollHeight : 0;
        area.dispatchEvent(new Event('scroll'));
      }, where);
    await scrollTo('end');
    await page.waitForFunction(() => document.querySelector('.settings-nav-item[aria-current=true]')?.dataset.nav === 'feedback');
    await scrollTo('top');
    await page.waitForFunction(() => document.querySelector('.settings-nav-item[aria-current=true]')?.dataset.nav === 'account');
    // Logs cannot scroll up to the top: chosen in the menu, it stays the one shown.
    await page.locator('[data-nav=logs]').click();
    // Until the smooth scroll has stopped: the same position over a few frames.
    await page.evaluate(
      () =>
        new Promise((done) => {
          const area = document.querySelector('.settings-scroll');
          let last = -1;
          let still = 0;
          const look = () => {
            still = area.scrollTop === last ? still + 1 : 0;
            last = area.scrollTop;
            if (still >= 5 && last > 0) done();
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
    );
    assert.equal(await current(), 'logs');
    await page.locator('.settings-scroll').hover();
    await page.mouse.wheel(0, -5000);
    await page.waitForFunction(() => document.querySelector('.settings-nav-item[aria-current=true]')?.dataset.nav === 'account');
  });

  test('a stored key is never read into the page; Replace and Remove work without it', async () => {
    await answer('api_key_status', { stored: true });
    await mount();
    await page.locator('[data-key-status=stored]').waitFor();
    assert.equal(await page.locator('[data-field=api-key] input').count(), 0);
    assert.equal((await calls('get_api_key')).length, 0);
    await page.getByRole('button', { name: 'Replace' }).click();
    assert.equal(await page.locator('[data-field=api-key] input').inputValue(), '');
    await page.evaluate(() => (window.__galleryAnswers.api_key_remove = () => null));
    await page.locator('[data-field=api-key] input').fill('sk-or-v1-new');
    await page.locator('[data-field=api-key]').getByRole('button', { name: 'Save' }).click();
    await page.locator('[data-key-status=stored]').waitFor();
    assert.equal(await page.content().then((html) => html.includes('sk-or-v1-new')), false);
    // Removing the key asks first (see "removing the API key" below).
    await page.locator('.key-remove').click();
    await page.waitForTimeout(confirmGuardMs);
    await page.locator('[data-dialog=remove-api-key]').getByRole('button', { name: 'Remove key' }).click();
    await page.locator('[data-field=api-key] input').waitFor();
    assert.equal((await calls('api_key_remove')).length, 1);
  });

  test('adding offers the languages without a profile first and switches to one that has a profile', async () => {
    const row = (id, lang_code) => ({ id, lang_code, level: 'B1', explanation_lang: 'en' });
    await publish('profileStore', { ready: true, profiles: [row(1, 'en'), row(2, 'de')], id: 1 });
    await mount();
    const dialog = page.locator('.profile-dialog');
    await page.locator('[data-card=profiles] > button').click();
    const offered = await dialog.locator('select option').evaluateAll((list) => list.map((o) => o.value));
    assert.deepEqual(offered.slice(-2), ['en', 'de']);
    assert.equal(await dialog.locator('select').inputValue(), offered[0]);
    assert.equal(await dialog.locator('[data-hint=existing]').count(), 0);
    await dialog.locator('select').selectOption('de');
    await dialog.locator('[data-hint=existing]').waitFor();
    await dialog.getByRole('button', { name: 'Switch to this language' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await calls('profiles_request_switch'), [{ id: 2 }]);
    assert.equal((await calls('profiles_add')).length, 0);
  });

  describe('removing a profile', () => {
    const row = (id, lang_code) => ({ id, lang_code, level: 'B1', explanation_lang: 'en' });
    const question = () => page.locator('[data-dialog=remove-profile]');
    async function openEdit(language = 'en') {
      await answer('profiles_removal_counts', { corrections: 12, words: 1, exercises: 30 });
      await publish('profileStore', { ready: true, profiles: [row(1, 'en'), row(2, 'de')], id: 1 });
      await mount(language);
      await page.locator('.profile-row').nth(1).getByRole('button').click();
      return page.locator('.profile-dialog');
    }

    test('a double-click on Remove deletes nothing', async () => {
      const dialog = await openEdit();
      const remove = dialog.getByRole('button', { name: 'Remove' });
      const at = await remove.boundingBox();
      // The second click lands where Remove was, whatever is there now.
      await page.mouse.dblclick(at.x + at.width / 2, at.y + at.height / 2);
      await settled();
      assert.equal((await calls('profiles_remove')).length, 0);
      if ((await question().count()) > 0) {
        const del = await question().getByRole('button', { name: 'Delete' }).boundingBox();
        const overlaps = !(del.x > at.x + at.width || del.x + del.width < at.x || del.y > at.y + at.height || del.y + del.height < at.y);
        assert.equal(overlaps, false, 'Delete sits away from where Remove was');
      }
    });

    test('the question names the language and what goes; its Delete removes the profile', async () => {
      const dialog = await openEdit();
      await dialog.getByRole('button', { name: 'Remove' }).click();
      await question().getByText('12 corrections, 1 saved word and 30 exercises').waitFor();
      assert.match(await question().locator('h2').textContent(), /Delete German\?/);
      assert.deepEqual(await calls('profiles_removal_counts'), [{ id: 2 }]);
      // A click that comes at once after Remove still confirms nothing.
      await question().getByRole('button', { name: 'Delete' }).click();
      assert.equal((await calls('profiles_remove')).length, 0);
      await page.waitForTimeout(confirmGuardMs);
      await question().getByRole('button', { name: 'Delete' }).click();
      await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'profiles_remove'));
      assert.deepEqual(await calls('profiles_remove'), [{ id: 2 }]);
      await question().waitFor({ state: 'detached' });
    });

    test('Remove and Save stand apart from the level grid', async () => {
      const dialog = await openEdit();
      const grid = await dialog.locator('.level-grid').boundingBox();
      for (const name of ['Remove', 'Save changes']) {
        const button = await dialog.getByRole('button', { name }).boundingBox();
        assert.ok(button.y - (grid.y + grid.height) >= 12, `${name} sits ${button.y - (grid.y + grid.height)} px below the grid`);
      }
    });

    test('Cancel goes back to the profile and deletes nothing', async () => {
      const dialog = await openEdit();
      await dialog.getByRole('button', { name: 'Remove' }).click();
      await question().getByRole('button', { name: 'Cancel' }).click();
      await dialog.getByRole('button', { name: 'Save changes' }).waitFor();
      assert.equal((await calls('profiles_remove')).length, 0);
    });

    test('in Russian the question and its buttons fit', async () => {
      const dialog = await openEdit('ru');
      await dialog.getByRole('button', { name: 'Удалить' }).click();
      await question().getByText('12 исправлений, 1 сохранённое слово и 30 упражнений', { exact: false }).waitFor();
      const cut = await question().evaluate((root) =>
        [...root.querySelectorAll('h2, p, .btn')].filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent),
      );
      assert.deepEqual(cut, []);
    });
  });

  describe('removing the API key', () => {
    const question = () => page.locator('[data-dialog=remove-api-key]');
    async function openStored(language = 'en') {
      await answer('api_key_status', { stored: true });
      await page.evaluate(() => (window.__galleryAnswers.api_key_remove = () => null));
      await mount(language);
      await page.locator('[data-key-status=stored]').waitFor();
      return page.locator('.key-remove');
    }

    test('a double-click on Remove erases nothing, and the confirm sits away from it', async () => {
      const remove = await openStored();
      const at = await remove.boundingBox();
      await page.mouse.dblclick(at.x + at.width / 2, at.y + at.height / 2);
      await question().waitFor();
      await settled();
      assert.equal((await calls('api_key_remove')).length, 0);
      const confirm = await question().getByRole('button', { name: 'Remove key' }).boundingBox();
      const overlaps = !(
        confirm.x > at.x + at.width ||
        confirm.x + confirm.width < at.x ||
        confirm.y > at.y + at.height ||
        confirm.y + confirm.height < at.y
      );
      assert.equal(overlaps, false, 'the confirm sits away from where Remove was');
    });

    test('the question says what happens; its confirm erases the key, Cancel keeps it', async () => {
      const remove = await openStored();
      await remove.click();
      assert.equal(await question().locator('h2').textContent(), 'Remove the API key?');
      const body = await question().locator('p').textContent();
      assert.match(body, /erased from this computer’s keyring/);
      assert.match(body, /Corrections stop until you enter a key again or sign in/);
      await question().getByRole('button', { name: 'Cancel' }).click();
      await question().waitFor({ state: 'detached' });
      await page.locator('[data-key-status=stored]').waitFor();
      assert.equal((await calls('api_key_remove')).length, 0);

      await remove.click();
      // A click at once after Remove is part of the same gesture: nothing happens.
      await question().getByRole('button', { name: 'Remove key' }).click();
      assert.equal((await calls('api_key_remove')).length, 0);
      await page.waitForTimeout(confirmGuardMs);
      await question().getByRole('button', { name: 'Remove key' }).click();
      await question().waitFor({ state: 'detached' });
      await page.locator('[data-field=api-key] input[type=password]').waitFor();
      assert.equal((await calls('api_key_remove')).length, 1);
    });

    test('in Russian the question reads whole in a narrow window', async () => {
      await page.setViewportSize({ width: 360, height: 700 });
      try {
        const remove = await openStored('ru');
        await remove.click();
        assert.equal(await question().locator('h2').textContent(), 'Удалить API-ключ?');
        await question().getByRole('button', { name: 'Удалить ключ' }).waitFor();
        const cut = await question().evaluate((root) =>
          [...root.querySelectorAll('h2, p, .btn')]
            .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.getBoundingClientRect().right > window.innerWidth)
            .map((el) => el.textContent),
        );
        assert.deepEqual(cut, []);
      } finally {
        await page.setViewportSize({ width: 1280, height: 800 });
      }
    });
  });

  test('in Russian the model field suggests a model in Russian', async () => {
    await answer('api_key_status', { stored: false });
    await publish('settings', { preferOwnKey: true });
    await mount('ru');
    const field = page.locator('[data-field=model] input');
    await field.waitFor();
    assert.equal(await field.getAttribute('placeholder'), 'например, google/gemini-2.5-flash-lite');
  });

  test('a failing key store shows the keyring text', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.api_key_status = () => {
        throw new Error("Couldn't access platform storage: locked");
      };
    });
    await mount();
    await page.locator('[data-field=api-key] .settings-error').waitFor();
    assert.equal(
      await page.locator('[data-field=api-key] .settings-error').textContent(),
      'Secure storage is unavailable. Restart the app and try again.',
    );
  });

  test('the logs panel keeps its text when hidden and shown again; a failure shows its text', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.read_logs = () => {
        throw new Error('No log files found');
      };
    });
    await mount();
    await page.locator('[data-card=logs]').getByRole('button', { name: 'Show' }).click();
    await page.locator('.log-panel').waitFor();
    assert.equal(await page.locator('.log-panel').textContent(), 'Failed to load logs: No log files found');
    await page.locator('[data-card=logs]').getByRole('button', { name: 'Hide' }).click();
    await page.locator('[data-card=logs]').getByRole('button', { name: 'Show' }).click();
    assert.equal((await calls('read_logs')).length, 1);
  });
});
