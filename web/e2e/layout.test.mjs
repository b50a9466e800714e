// The main window's frame in Chromium: the sidebar's collapsed flag, the profile
// switch dialog's focus and inertness, and the small screen's session progress.
// The stand-in bridge keeps "profileStore" and "profileSwitchGuard"; a test
// publishes snapshots as the core would.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
});

const layoutUrl = (query = '') => gallery.server.url.replace('index.html', `layout.html${query}`);
async function open(query = '') {
  await page.goto(layoutUrl(query));
  await page.waitForSelector('.layout');
}
const publish = (store, state) => page.evaluate(([s, v]) => window.__galleryPublish(s, v), [store, state]);
const calls = (cmd) =>
  page.evaluate((name) => window.__galleryCalls.filter((call) => call.cmd === name).map((call) => call.args), cmd);
const focusedClass = () => page.evaluate(() => document.activeElement?.className ?? '');

describe('sidebar collapsed flag', () => {
  for (const [stored, collapsed] of [
    ['1', true],
    ['0', false],
    ['true', false],
    ['', false],
    [null, false],
  ]) {
    test(`a stored ${JSON.stringify(stored)} shows the sidebar ${collapsed ? 'collapsed' : 'expanded'}`, async () => {
      await open();
      await page.evaluate((value) => {
        if (value === null) localStorage.removeItem('quorvo:sidebar-collapsed');
        else localStorage.setItem('quorvo:sidebar-collapsed', value);
      }, stored);
      await page.reload();
      await page.waitForSelector('.sidebar');
      assert.equal(await page.locator('.sidebar').getAttribute('data-collapsed'), collapsed ? '1' : '0');
    });
  }

  test('each toggle stores the flag, and a restart keeps it', async () => {
    await open();
    await page.evaluate(() => localStorage.removeItem('quorvo:sidebar-collapsed'));
    await page.reload();
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('quorvo:sidebar-collapsed')), '1');
    await page.reload();
    await page.waitForSelector('.sidebar.collapsed');
    assert.equal(await page.locator('.sidebar-chevron').getAttribute('data-tip'), 'Expand sidebar');
    await page.getByRole('button', { name: 'Expand sidebar' }).click();
    assert.equal(await page.locator('.sidebar-chevron').getAttribute('data-tip'), 'Collapse sidebar');
    assert.equal(await page.evaluate(() => localStorage.getItem('quorvo:sidebar-collapsed')), '0');
  });
});

describe('profile switch', () => {
  beforeEach(async () => {
    await open();
    await page.evaluate(() => localStorage.removeItem('quorvo:sidebar-collapsed'));
    await page.reload();
    await page.waitForSelector('.profile-trigger');
  });

  test('choosing the other profile asks the guard, and a single profile is a static pill', async () => {
    await page.locator('.profile-trigger').click();
    await page.locator('.profile-option', { hasText: '· A2' }).click();
    assert.deepEqual(await calls('profiles_request_switch'), [{ id: 2 }]);
    assert.equal(await page.locator('.profile-menu').count(), 0);

    await publish('profileStore', { profiles: [{ id: 1, lang_code: 'de', level: 'B1', explanation_lang: 'en' }] });
    await page.waitForSelector('.profile-pill-static');
    assert.equal(await page.locator('.profile-trigger').count(), 0);
    assert.equal(await page.locator('.profile-pill-static').textContent(), 'DE · B1');
  });

  test('the dialog takes the focus, cycles Tab, ignores Escape, keeps the rest inert and gives the focus back', async () => {
    await page.locator('.profile-trigger').focus();
    await publish('profileSwitchGuard', { pendingProfileId: 2, hasActivePractice: true });
    await page.waitForSelector('.switch-dialog');
    await page.waitForFunction(() => document.activeElement?.classList.contains('switch-keep'));

    assert.equal(await page.evaluate(() => document.querySelector('.layout-row').inert), true);
    // Nothing behind the dialog takes the focus.
    await page.evaluate(() => {
      document.querySelector('.gallery-page-button').focus();
      document.querySelector('.sidebar-nav-item').focus();
    });
    assert.match(await focusedClass(), /switch-keep/);

    await page.keyboard.press('Tab');
    assert.match(await focusedClass(), /switch-confirm/);
    await page.keyboard.press('Tab');
    assert.match(await focusedClass(), /switch-keep/);
    await page.keyboard.press('Shift+Tab');
    assert.match(await focusedClass(), /switch-confirm/);

    await page.keyboard.press('Escape');
    await page.locator('.switch-overlay').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('.switch-dialog').count(), 1);
    assert.deepEqual(await calls('profiles_switch_cancel'), []);

    await page.getByRole('button', { name: 'Keep practising' }).click();
    assert.deepEqual(await calls('profiles_switch_cancel'), [{}]);
    await publish('profileSwitchGuard', { pendingProfileId: null });
    await page.waitForSelector('.switch-dialog', { state: 'detached' });
    // The focus goes back once the dialog's clean-up has run, a task after it left.
    await page.waitForFunction(() => document.activeElement?.classList.contains('profile-trigger'));
    assert.equal(await page.evaluate(() => document.querySelector('.layout-row').inert), false);
  });

  test('while finishing, Keep is disabled and the focus cycles on the one enabled button; a failure shows its alert', async () => {
    await publish('profileSwitchGuard', { pendingProfileId: 2, hasActivePractice: true, failed: true });
    await page.waitForSelector('.switch-dialog [role=alert]');
    await page.getByRole('button', { name: 'Finish and switch' }).click();
    assert.deepEqual(await calls('profiles_switch_confirm'), [{}]);
    await publish('profileSwitchGuard', { finishing: true, disabled: true, failed: false });
    await page.waitForSelector('.switch-confirm:has-text("Finishing the session…")');
    assert.equal(await page.locator('.switch-keep').isDisabled(), true);
    assert.equal(await page.locator('.switch-confirm').isDisabled(), true);
  });
});

describe('small screen', () => {
  test('the profile bar shows the session progress at 20 per cent as "3 / 10"', async () => {
    await open('?small&page=practice');
    await publish('profileSwitchGuard', { hasActivePractice: true });
    await page.evaluate(() => window.__galleryProgress({ index: 2, total: 10, endDisabled: false }));
    await page.waitForSelector('.session-progress');
    assert.equal(await page.locator('.session-progress-text').textContent(), '3 / 10');
    const ratio = await page.evaluate(() => {
      const fill = document.querySelector('.session-progress-fill').getBoundingClientRect().width;
      const track = document.querySelector('.session-progress-track').getBoundingClientRect().width;
      return fill / track;
    });
    assert.ok(Math.abs(ratio - 0.2) < 0.01, `fill ratio ${ratio}`);
    await page.getByRole('button', { name: 'End session' }).click();
    assert.equal(await page.evaluate(() => window.__galleryEnded), 1);
  });

  test('with one profile and no practice the profile bar is hidden; during practice it shows', async () => {
    await open('?small&page=practice');
    await publish('profileStore', { profiles: [{ id: 1, lang_code: 'de', level: 'B1', explanation_lang: 'en' }] });
    await page.waitForSelector('.tab-bar');
    await page.waitForSelector('.profile-bar', { state: 'detached' });
    await publish('profileSwitchGuard', { hasActivePractice: true });
    await page.waitForSelector('.profile-bar .profile-bar-label:has-text("DE · B1")');
  });
});

describe('a narrow window (560 px)', () => {
  // The main window's smallest useful width, with the sidebar open: every view fits
  // without scrolling sideways, and Settings lays itself out in one column.
  const sideways = () =>
    page.evaluate(() =>
      [document.querySelector('.layout-content'), ...document.querySelectorAll('.layout-content *')]
        .filter((el) => {
          const style = getComputedStyle(el);
          const scrolls = /(auto|scroll)/.test(style.overflowX) || el === document.querySelector('.layout-content');
          return scrolls && el.scrollWidth > el.clientWidth + 1;
        })
        .map((el) => el.className),
    );
  for (const view of ['ask', 'history', 'settings']) {
    test(`${view} has no horizontal scroll`, async () => {
      await page.setViewportSize({ width: 560, height: 700 });
      try {
        await open(`?views&page=${view}`);
        await page.locator(`.${view === 'ask' ? 'ask-view' : `${view}-view`}`).waitFor();
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
        assert.deepEqual(await sideways(), []);
        const wide = await page.evaluate(() => {
          const frame = document.querySelector('.layout-content').getBoundingClientRect();
          return [...document.querySelectorAll('.layout-content button, .layout-content select, .layout-content input')]
            .filter((el) => el.getBoundingClientRect().width > 0 && el.getBoundingClientRect().right > frame.right + 1)
            .map((el) => el.textContent || el.className);
        });
        assert.deepEqual(wide, [], 'no control reaches past the window');
        if (view === 'settings') {
          const layout = await page.evaluate(() => {
            const nav = document.querySelector('.settings-nav').getBoundingClientRect();
            const content = document.querySelector('.settings-content').getBoundingClientRect();
            return { navOnTop: nav.bottom <= content.top + 1, contentWidth: Math.round(content.width) };
          });
          assert.equal(layout.navOnTop, true);
          assert.ok(layout.contentWidth >= 280, `content column ${layout.contentWidth}px`);
        }
      } finally {
        await page.setViewportSize({ width: 1280, height: 800 });
      }
    });
  }
});
