// The first-run flow and the sign-in dialog in Chromium. The stand-in bridge
// keeps the account stores the views read; a test publishes new snapshots as the
// core would and holds or fails command answers through `__galleryAnswers`.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { artifactPath, useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'account.html'));
  await page.waitForSelector('.onboarding');
});

const onboarding = () => page.locator('[data-testid=onboarding] .onboarding');
const dialog = () => page.locator('.modal-card');
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const field = (scope, name) => scope.locator(`[data-field="${name}"] input`);
const screen = () => onboarding().getAttribute('data-screen');
const publish = (store, state) => page.evaluate(([s, v]) => window.__galleryPublish(s, v), [store, state]);
const calls = (cmd) =>
  page.evaluate((name) => window.__galleryCalls.filter((call) => call.cmd === name).map((call) => call.args), cmd);
const commandOrder = (names) =>
  page.evaluate((wanted) => window.__galleryCalls.map((call) => call.cmd).filter((cmd) => wanted.includes(cmd)), names);
const errorText = (scope, name) => scope.locator(`[data-error=${name}]`).textContent();
// Lets the page render what it was just given: a frame, then its queued work.
const settled = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));

async function waitForScreen(name) {
  await page.waitForFunction(
    (wanted) => document.querySelector('[data-testid=onboarding] .onboarding')?.getAttribute('data-screen') === wanted,
    name,
  );
}

/** Makes the next answers of `cmd` wait until the test calls `release(name)` or `fail(name, text)`. */
async function holdAnswers(cmd, name) {
  await page.evaluate(
    ([command, slot]) => {
      window.__galleryAnswers[command] = () =>
        new Promise((resolve, reject) => {
          window[`__release_${slot}`] = resolve;
          window[`__fail_${slot}`] = (text) => reject(new Error(text));
        });
    },
    [cmd, name],
  );
}
async function release(name) {
  await page.waitForFunction((slot) => typeof window[`__release_${slot}`] === 'function', name);
  await page.evaluate((slot) => window[`__release_${slot}`](null), name);
}

async function failWith(cmd, text, storeChange = null) {
  await page.evaluate(
    ([command, message, change]) => {
      window.__galleryAnswers[command] = () => {
        if (change) window.__galleryPublish(change.store, change.state);
        throw new Error(message);
      };
    },
    [cmd, text, storeChange],
  );
}

async function toSignIn() {
  await button(onboarding(), 'Get started').click();
  await waitForScreen('sign-in');
}

async function toCodeScreen(email = 'learner@example.com') {
  await toSignIn();
  await field(onboarding(), 'email').fill(email);
  await button(onboarding(), 'Send sign-in link').click();
  await waitForScreen('check-email');
}

describe('onboarding', () => {
  test('welcome shows the hero and three features; Get started activates and moves to sign-in', async () => {
    assert.equal(await onboarding().getAttribute('data-step'), 'welcome');
    assert.equal(await onboarding().locator('.onboarding-topbar').count(), 0);
    assert.equal(await onboarding().locator('h1 em').textContent(), 'writing.');
    assert.deepEqual(await onboarding().locator('.onboarding-feature strong').allTextContents(), [
      'Correct anywhere',
      'Ask and translate',
      'Practise your mistakes',
    ]);
    await page.screenshot({ path: artifactPath('onboarding-welcome.png') });
    await toSignIn();
    assert.equal(await page.evaluate(() => window.__galleryActivated), 1);
    assert.equal(await onboarding().locator('.onboarding-progress li.done').count(), 2);
    await button(onboarding(), 'Back').click();
    assert.equal(await onboarding().getAttribute('data-step'), 'welcome');
  });

  test('the send button needs an address and sends it trimmed after clearing the callback error', async () => {
    await toSignIn();
    const send = button(onboarding(), 'Send sign-in link');
    assert.equal(await send.isDisabled(), true);
    await field(onboarding(), 'email').fill('   ');
    assert.equal(await send.isDisabled(), true);
    await holdAnswers('auth_send_magic_link', 'send');
    await field(onboarding(), 'email').fill('  a<b>@example.com ');
    await send.click();
    const sending = button(onboarding(), 'Sending…');
    await sending.waitFor();
    assert.equal(await sending.isDisabled(), true);
    assert.equal(await field(onboarding(), 'email').isDisabled(), true);
    await release('send');
    await waitForScreen('check-email');
    assert.deepEqual(await calls('auth_send_magic_link'), [{ email: 'a<b>@example.com' }]);
    assert.deepEqual(await commandOrder(['auth_clear_callback_error', 'auth_send_magic_link']), [
      'auth_clear_callback_error',
      'auth_send_magic_link',
    ]);
    // The address is inserted as text into the emphasised body, never as markup.
    const body = onboarding().locator('.onboarding-lead strong');
    assert.equal(await body.textContent(), 'a<b>@example.com');
    assert.equal(await body.locator('b').count(), 0);
    await page.screenshot({ path: artifactPath('onboarding-check-email.png') });
  });

  test('a refused send stays on the e-mail screen and shows the store’s callback error', async () => {
    await toSignIn();
    await failWith('auth_send_magic_link', 'passwordless-retry-cooldown', {
      store: 'authStore',
      state: { callbackError: 'rate-limited' },
    });
    await field(onboarding(), 'email').fill('learner@example.com');
    await button(onboarding(), 'Send sign-in link').click();
    await onboarding().locator('[data-error=callback]').waitFor();
    assert.match(await errorText(onboarding(), 'callback'), /another email in about a minute/);
    assert.equal(await screen(), 'sign-in');
    assert.equal(await button(onboarding(), 'Send sign-in link').isDisabled(), false);
  });

  test('a cooldown counts down in the send button, disables it, and ends', async () => {
    await toSignIn();
    await page.evaluate(() => (window.__galleryRetryAt = Date.now() + 61_500));
    await field(onboarding(), 'email').fill('learner@example.com');
    const counting = onboarding().locator('.account-send');
    await page.waitForFunction(() => /Send again in 1:0[12]/.test(document.querySelector('.account-send')?.textContent));
    assert.equal(await counting.isDisabled(), true);
    // The deadline is asked for per address and store change, never per tick.
    const asked = (await calls('auth_retry_at')).length;
    await page.waitForFunction(() => /Send again in 1:00/.test(document.querySelector('.account-send')?.textContent));
    assert.equal((await calls('auth_retry_at')).length, asked);
    // Another address has no cooldown of its own in the core; here the deadline ends soon.
    await page.evaluate(() => (window.__galleryRetryAt = Date.now() + 1_200));
    await field(onboarding(), 'email').fill('other@example.com');
    await page.waitForFunction(() => /Send again in 0:0[12]/.test(document.querySelector('.account-send')?.textContent));
    await button(onboarding(), 'Send sign-in link').waitFor({ timeout: 5000 });
    assert.equal(await counting.isDisabled(), false);
  });

  test('the code screen: verify enabled only for 6 to 10 digits, a failure shown, success empties the code', async () => {
    // A sent link starts the address's cooldown in the core.
    await page.evaluate(() => {
      window.__galleryAnswers.auth_send_magic_link = () => {
        window.__galleryRetryAt = Date.now() + 60_000;
        return null;
      };
    });
    await toCodeScreen();
    const resend = onboarding().locator('.account-resend');
    assert.match(await resend.textContent(), /^Send again in (1:00|0:59)$/);
    assert.equal(await resend.isDisabled(), true);
    const code = field(onboarding(), 'code');
    assert.equal(await code.getAttribute('inputmode'), 'numeric');
    assert.equal(await code.getAttribute('autocomplete'), 'one-time-code');
    const verify = onboarding().locator('.account-verify');
    for (const [typed, enabled] of [
      ['12345', false],
      ['123456', true],
      ['0123456789', true],
      ['01234567890', false],
      ['12 456', false],
      ['12345a', false],
    ]) {
      await code.fill(typed);
      assert.equal(await verify.isDisabled(), !enabled, typed);
    }
    await failWith('auth_verify_otp', 'otp_expired', { store: 'authStore', state: { callbackError: 'expired-or-used' } });
    await code.fill('123456');
    await verify.click();
    await onboarding().locator('[data-error=message]').waitFor();
    assert.equal(await errorText(onboarding(), 'message'), "We couldn't verify that code. Use the message above to recover.");
    assert.match(await errorText(onboarding(), 'callback'), /expired or was already used/);
    assert.equal(await code.inputValue(), '123456');
    await page.evaluate(() => {
      window.__galleryAnswers.auth_verify_otp = () => null;
    });
    await code.fill('654321');
    await verify.click();
    await page.waitForFunction(() => document.querySelector('[data-field=code] input')?.value === '');
    assert.deepEqual(await calls('auth_verify_otp'), [{ code: '123456' }, { code: '654321' }]);
    assert.equal(await onboarding().locator('[data-error=message]').count(), 0);
  });

  test('Use a different email forgets the pending address and returns to the e-mail screen', async () => {
    await toCodeScreen();
    await button(onboarding(), 'Use a different email').click();
    await waitForScreen('sign-in');
    assert.equal((await calls('auth_clear_pending_email')).length, 1);
    assert.equal(await field(onboarding(), 'email').inputValue(), 'learner@example.com');
  });

  test('signed in: waits while the first sync runs, then goes to languages only without profiles', async () => {
    await toSignIn();
    await publish('syncStore', { isSyncing: true });
    await publish('authStore', { isAuthenticated: true, user: { id: 'u1', email: 'learner@example.com' } });
    await waitForScreen('signing-in');
    assert.equal(await onboarding().locator('h1 em').textContent(), 'in…');
    assert.equal(await onboarding().locator('.onboarding-bottom').count(), 0);
    await publish('profileStore', { profiles: [{ id: 4, lang_code: 'de', level: 'B1', explanation_lang: 'en' }] });
    await publish('syncStore', { isSyncing: false });
    // With profiles from the backend the application root takes over; onboarding stays put.
    await settled();
    assert.equal(await screen(), 'signing-in');
    await publish('profileStore', { profiles: [] });
    await waitForScreen('language');
  });

  test('signed in with the core’s own order: “Signing you in…” stays until the first pass has ended', async () => {
    await toSignIn();
    // The core shows the user first, with the run it started marked pending; the run's start and end follow.
    const signedIn = { isAuthenticated: true, user: { id: 'u1', email: 'learner@example.com' } };
    await publish('authStore', { ...signedIn, syncPending: true });
    await waitForScreen('signing-in');
    await publish('syncStore', { isSyncing: true });
    await settled();
    assert.equal(await screen(), 'signing-in');
    await publish('syncStore', { isSyncing: false });
    await settled();
    assert.equal(await screen(), 'signing-in', 'the pass has ended only when the store says so');
    await publish('authStore', { syncPending: false });
    await waitForScreen('language');
  });

  test('a failed sign-in link shows its text on the sign-in screen, also from the welcome step', async () => {
    await publish('authStore', { callbackError: 'network' });
    await waitForScreen('sign-in');
    assert.equal(await page.evaluate(() => window.__galleryActivated), 1);
    assert.equal(
      await errorText(onboarding(), 'callback'),
      'Quorvo could not reach the server. Check your internet connection and try again.',
    );
    assert.equal(await dialog().count(), 0);
  });

  test('a sign-in finish refreshes the sync', async () => {
    await toSignIn();
    await publish('authStore', { isAuthenticated: true, user: { id: 'u1', email: 'learner@example.com' } });
    await waitForScreen('language');
    await button(onboarding(), 'Add a language').click();
    await onboarding().locator('.lang-picker-trigger').click();
    await page.locator('.lang-picker-option[data-value=es]').click();
    await button(onboarding(), 'Start writing').click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'sync_refresh'));
    assert.deepEqual(await calls('profiles_add'), [{ langCode: 'es', level: 'B1' }]);
  });

  test('own key: blanks do nothing; the key is saved trimmed with the default model, then the profiles', async () => {
    await toSignIn();
    await button(onboarding(), 'Use my own key').click();
    await waitForScreen('key');
    const save = button(onboarding(), 'Continue');
    await field(onboarding(), 'api-key').fill('   ');
    assert.equal(await save.isDisabled(), true);
    assert.equal(await field(onboarding(), 'api-key').getAttribute('type'), 'password');
    assert.equal(await field(onboarding(), 'model').getAttribute('placeholder'), 'e.g. google/gemini-2.5-flash-lite');
    await holdAnswers('save_api_key', 'key');
    await field(onboarding(), 'api-key').fill('  sk-or-v1-abc  ');
    await save.click();
    await button(onboarding(), 'Saving…').waitFor();
    assert.equal(await field(onboarding(), 'api-key').isDisabled(), true);
    assert.equal(await field(onboarding(), 'model').isDisabled(), true);
    await release('key');
    await waitForScreen('language');
    assert.deepEqual(await calls('save_api_key'), [{ key: 'sk-or-v1-abc' }]);
    assert.deepEqual(await calls('settings_set'), [
      { key: 'provider', value: 'openrouter' },
      { key: 'model', value: 'google/gemini-3-flash-preview' },
    ]);

    const start = button(onboarding(), 'Start writing');
    assert.equal(await start.isDisabled(), true);
    for (const lang of ['de', 'fr']) {
      await onboarding().locator('.onboarding-add').click();
      await onboarding().locator('.lang-picker-trigger').click();
      await page.locator(`.lang-picker-option[data-value="${lang}"]`).click();
    }
    assert.deepEqual(await onboarding().locator('.onboarding-language-name').allTextContents(), ['German', 'French']);
    await onboarding().locator('[data-lang=fr] .onboarding-level', { hasText: 'C1' }).click();
    assert.equal(await onboarding().locator('[data-lang=fr] .onboarding-level[aria-pressed=true]').textContent(), 'C1');
    await onboarding().locator('[data-field=interface-language] select').selectOption('ru');
    assert.match(await onboarding().locator('.onboarding-hint strong').textContent(), /Russian/);

    await holdAnswers('profiles_switch', 'switch');
    await start.click();
    // The chosen interface language applies at once, so the button reads in Russian.
    const finishing = onboarding().locator('.onboarding-bottom button');
    await page.waitForFunction(() => document.querySelector('.onboarding-bottom button')?.textContent === 'Настраиваем…');
    assert.equal(await finishing.isDisabled(), true);
    await release('switch');
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'profiles_switch'));
    assert.deepEqual(await calls('interface_language_set'), [{ lang: 'ru' }]);
    assert.deepEqual(await calls('profiles_add'), [
      { langCode: 'de', level: 'B1' },
      { langCode: 'fr', level: 'C1' },
    ]);
    assert.deepEqual(await calls('profiles_switch'), [{ id: 1 }]);
    assert.deepEqual(
      await commandOrder(['save_api_key', 'interface_language_set', 'profiles_add', 'profiles_switch']),
      ['save_api_key', 'interface_language_set', 'profiles_add', 'profiles_add', 'profiles_switch'],
    );
    assert.equal((await calls('sync_refresh')).length, 0);
    // Finishing stays on: the application root leaves onboarding.
    await settled();
    assert.equal(await finishing.textContent(), 'Настраиваем…');
    assert.equal(await finishing.isDisabled(), true);
  });

  test('a failed key save shows its text unchanged and stays; Back clears it', async () => {
    await toSignIn();
    await button(onboarding(), 'Use my own key').click();
    const refusal = 'The name org.freedesktop.secrets was not provided by any .service files';
    await failWith('save_api_key', refusal);
    await field(onboarding(), 'api-key').fill('sk-or-v1-abc');
    await button(onboarding(), 'Continue').click();
    await onboarding().locator('[data-error=message]').waitFor();
    assert.equal(await errorText(onboarding(), 'message'), refusal);
    assert.equal(await screen(), 'key');
    assert.equal(await button(onboarding(), 'Continue').isDisabled(), false);
    assert.equal((await calls('settings_set')).length, 0);
    await button(onboarding(), 'Sign in instead').click();
    await waitForScreen('sign-in');
    assert.equal(await onboarding().locator('[data-error]').count(), 0);
  });

  test('the language list opens below its trigger where it fits, though less than 300 px are left', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    try {
      await toSignIn();
      await publish('authStore', { isAuthenticated: true });
      await waitForScreen('language');
      await onboarding().locator('.onboarding-add').click();
      const trigger = onboarding().locator('.lang-picker-trigger');
      // 280 px left below the trigger, more above: the list (about 270 px) fits below.
      await trigger.evaluate((el) => {
        const scroller = document.querySelector('.gallery');
        scroller.scrollTop += el.getBoundingClientRect().bottom - 320;
      });
      const box = await trigger.boundingBox();
      assert.equal(Math.round(box.y + box.height), 320);
      await trigger.click();
      const menu = page.locator('.lang-picker-menu');
      await menu.waitFor();
      const shown = await menu.boundingBox();
      assert.ok(shown.height + 6 <= 280, `the list is ${shown.height} px high`);
      assert.equal(await menu.getAttribute('class'), 'lang-picker-menu below');
      assert.ok(shown.y >= 320 && shown.y + shown.height <= 600, 'below the trigger, inside the window');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  test('under chosen languages the list opens below, shortened to the room there, not over the rows above', async () => {
    // A maximised window on a 1366 x 768 screen, the onboarding filling it as in the program.
    await page.setViewportSize({ width: 1366, height: 716 });
    try {
      await page.addStyleTag({
        content: '[data-testid=onboarding] { position: fixed !important; inset: 0; height: auto !important; z-index: 50; }',
      });
      await toSignIn();
      await publish('authStore', { isAuthenticated: true });
      await waitForScreen('language');
      for (let added = 0; added < 3; added += 1) {
        await onboarding().locator('.onboarding-add').click();
        const trigger = await onboarding().locator('.lang-picker-trigger').boundingBox();
        await onboarding().locator('.lang-picker-trigger').click();
        const menu = page.locator('.lang-picker-menu');
        await menu.waitFor();
        await settled();
        const shown = await menu.boundingBox();
        const rowsBottom = await onboarding()
          .locator('.onboarding-language')
          .evaluateAll((rows) => Math.max(0, ...rows.map((row) => row.getBoundingClientRect().bottom)));
        assert.equal(await menu.getAttribute('class'), 'lang-picker-menu below', `with ${added} chosen`);
        assert.ok(shown.y >= trigger.y + trigger.height && shown.y > rowsBottom, 'the chosen rows stay readable');
        assert.ok(shown.y + shown.height <= 716 - 8, `inside the window (ends at ${shown.y + shown.height})`);
        if (added === 2) {
          await page.screenshot({ path: artifactPath('onboarding-language-list-below.png') });
          // Shortened: the last language is reached by scrolling the list.
          const last = page.locator('.lang-picker-option').last();
          await last.scrollIntoViewIfNeeded();
          const box = await last.boundingBox();
          assert.ok(box.y + box.height <= shown.y + shown.height + 1, 'the last option scrolls into the menu');
        }
        await page.locator('.lang-picker-option').first().click();
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  test('languages: each once, the add button goes when all are chosen; a failed finish can be retried', async () => {
    await toSignIn();
    await publish('authStore', { isAuthenticated: true });
    await waitForScreen('language');
    assert.equal(await onboarding().locator('.onboarding-add').textContent(), 'Add a language');
    for (let added = 0; added < 8; added += 1) {
      await onboarding().locator('.onboarding-add').click();
      await onboarding().locator('.lang-picker-trigger').click();
      const offered = await page.locator('.lang-picker-option').evaluateAll((list) => list.map((b) => b.dataset.value));
      assert.equal(offered.length, 8 - added);
      await page.locator('.lang-picker-option').first().click();
      if (added === 0) {
        assert.equal(await onboarding().locator('.onboarding-add').textContent(), 'Add another language');
      }
    }
    assert.equal(await onboarding().locator('.onboarding-language').count(), 8);
    assert.equal(await onboarding().locator('.onboarding-add').count(), 0);
    await onboarding().locator('.onboarding-language').first().getByRole('button', { name: 'Remove' }).click();
    assert.equal(await onboarding().locator('.onboarding-language').count(), 7);
    await onboarding().locator('.onboarding-add').waitFor();

    await failWith('profiles_add', 'database is locked');
    await button(onboarding(), 'Start writing').click();
    await onboarding().locator('[data-error=message]').waitFor();
    assert.equal(await errorText(onboarding(), 'message'), 'database is locked');
    assert.equal(await button(onboarding(), 'Start writing').isDisabled(), false);
    assert.equal((await calls('profiles_switch')).length, 0);
  });
});

describe('sign-in dialog', () => {
  async function open() {
    await page.locator('.gallery-open-signin').click();
    await dialog().waitFor();
  }

  test('sends, shows the code step, and a wrong code keeps the dialog on it', async () => {
    await open();
    assert.equal(await dialog().locator('.signin').getAttribute('data-screen'), 'email');
    const send = button(dialog(), 'Send sign-in link');
    assert.equal(await send.isDisabled(), true);
    await field(dialog(), 'email').fill(' learner@example.com ');
    await send.click();
    await dialog().locator('[data-screen=code]').waitFor();
    assert.deepEqual(await calls('auth_send_magic_link'), [{ email: 'learner@example.com' }]);
    assert.equal(await dialog().locator('.signin-body strong').textContent(), 'learner@example.com');
    await failWith('auth_verify_otp', 'invalid');
    await field(dialog(), 'code').fill('1234567');
    await button(dialog(), 'Verify code').click();
    await dialog().locator('[data-error=message]').waitFor();
    assert.equal(await errorText(dialog(), 'message'), "We couldn't verify that code. Use the message above to recover.");
    await page.screenshot({ path: artifactPath('signin-code.png') });
    await button(dialog(), 'Send another email').click();
    await dialog().locator('[data-screen=email]').waitFor();
    assert.equal(await dialog().locator('[data-error]').count(), 0);
    assert.equal((await calls('auth_clear_pending_email')).length, 1);
  });

  test('closing drops a send in flight: reopened, the dialog starts fresh and the late answer changes nothing', async () => {
    await open();
    await holdAnswers('auth_send_magic_link', 'send');
    await field(dialog(), 'email').fill('learner@example.com');
    await button(dialog(), 'Send sign-in link').click();
    await button(dialog(), 'Sending…').waitFor();
    await dialog().locator('.modal-close').click();
    await page.waitForFunction(() => !document.querySelector('.modal-card'));
    assert.deepEqual(
      await commandOrder(['auth_clear_pending_email', 'auth_clear_callback_error', 'auth_modal_hide']).then((l) =>
        l.slice(-3),
      ),
      ['auth_clear_pending_email', 'auth_clear_callback_error', 'auth_modal_hide'],
    );
    await open();
    assert.equal(await field(dialog(), 'email').inputValue(), '');
    await release('send');
    await settled();
    assert.equal(await dialog().locator('.signin').getAttribute('data-screen'), 'email');
    assert.equal(await button(dialog(), 'Send sign-in link').isDisabled(), true);
    assert.equal(await field(dialog(), 'email').isDisabled(), false);
  });

  test('opened by a failed link it shows that error; it closes itself only once signed in without an error', async () => {
    await publish('authStore', { callbackError: 'invalid' });
    await open();
    assert.match(await errorText(dialog(), 'callback'), /That link or code is invalid/);
    await publish('authStore', { isAuthenticated: true, user: { id: 'u1', email: 'a@b.c' } });
    await settled();
    assert.equal(await dialog().count(), 1);
    assert.equal((await calls('auth_modal_hide')).length, 0);
    await publish('authStore', { callbackError: null });
    await page.waitForFunction(() => !document.querySelector('.modal-card'));
    assert.equal((await calls('auth_modal_hide')).length, 1);
  });

  test('a cooldown shows in the send button and disables it', async () => {
    await page.evaluate(() => (window.__galleryRetryAt = Date.now() + 30_000));
    await open();
    await field(dialog(), 'email').fill('learner@example.com');
    await page.waitForFunction(() => /^Send again in 0:(30|29)$/.test(document.querySelector('.account-send')?.textContent));
    assert.equal(await dialog().locator('.account-send').isDisabled(), true);
  });
});
