// The UI kit in Chromium, against the built gallery.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { artifactPath, useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(gallery.server.url);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForSelector('.gallery');
});

async function fitViewportToGallery() {
  const height = await page.evaluate(() => document.querySelector('.gallery').scrollHeight);
  await page.setViewportSize({ width: 1280, height });
}

describe('gallery', () => {
  for (const theme of ['light', 'dark']) {
    test(`renders every component in the ${theme} theme with the page's typefaces`, async () => {
      await page.getByRole('button', { name: theme, exact: true }).click();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      const paper = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(paper, theme === 'light' ? 'rgb(250, 247, 242)' : 'rgb(20, 18, 16)');

      await page.evaluate(() => document.fonts.ready);
      const loaded = await page.evaluate(() =>
        [...document.fonts]
          .filter((face) => face.status === 'loaded')
          .map((face) => `${face.family.replaceAll('"', '')} ${face.weight} ${face.style} ${/U\+400/i.test(face.unicodeRange) ? 'cyrillic' : 'latin'}`),
      );
      for (const face of [
        'IBM Plex Sans 400 normal latin',
        'IBM Plex Sans 400 normal cyrillic',
        'IBM Plex Sans 700 normal cyrillic',
        'IBM Plex Serif 400 italic latin',
        'IBM Plex Serif 500 italic cyrillic',
        'IBM Plex Serif 600 normal latin',
        'IBM Plex Mono 400 normal latin',
        'IBM Plex Mono 500 normal cyrillic',
      ]) {
        assert.ok(loaded.includes(face), `${face} is loaded (loaded: ${loaded.join(', ')})`);
      }

      await fitViewportToGallery();
      await page.screenshot({ path: artifactPath(`gallery-${theme}.png`) });

      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByRole('button', { name: 'Open dialog' }).click();
      await page.screenshot({ path: artifactPath(`modal-${theme}.png`) });
    });
  }

  test('an unknown formality level takes the neutral colours', async () => {
    const colours = await page.$$eval('[data-testid=formality] .badge', (badges) =>
      badges.map((badge) => [badge.textContent, getComputedStyle(badge).color]),
    );
    assert.equal(colours.length, 4);
    assert.equal(colours[1][1], colours[3][1], 'the unknown level looks like the neutral one');
    assert.notEqual(colours[0][1], colours[1][1]);
    assert.match(colours[3][0], /casual/);
  });
});

describe('Modal', () => {
  const dialog = () => page.getByRole('dialog');

  test('closes only on a click whose press began on the overlay', async () => {
    await page.getByRole('button', { name: 'Open dialog' }).click();
    const card = await dialog().boundingBox();

    // Pressed inside the card, released over the overlay: a drag, not a close.
    await page.mouse.move(card.x + card.width / 2, card.y + card.height / 2);
    await page.mouse.down();
    await page.mouse.move(10, 10, { steps: 4 });
    await page.mouse.up();
    assert.equal(await dialog().count(), 1);

    // Pressed in a text field of the card, released outside: still open.
    await page.getByPlaceholder('123456').click();
    const field = await page.getByPlaceholder('123456').boundingBox();
    await page.mouse.move(field.x + 5, field.y + 5);
    await page.mouse.down();
    await page.mouse.move(card.x + card.width + 40, field.y + 5, { steps: 4 });
    await page.mouse.up();
    assert.equal(await dialog().count(), 1);

    await page.mouse.click(10, 10);
    assert.equal(await dialog().count(), 0);
    assert.equal(await page.textContent('[data-testid=modal-closes]'), '1');
  });

  test('is a centred card on the desktop, its close button closes it', async () => {
    await page.getByRole('button', { name: 'Open wide dialog' }).click();
    const card = await dialog().boundingBox();
    assert.equal(Math.round(card.width), 520);
    assert.ok(Math.abs(card.x + card.width / 2 - 640) <= 1, 'centred horizontally');
    await dialog().locator('.modal-close').click();
    assert.equal(await dialog().count(), 0);
  });

  test('is a bottom sheet off the desktop', async () => {
    await page.goto(`${gallery.server.url}?browser`);
    await page.getByRole('button', { name: 'Open dialog' }).click();
    const card = await dialog().boundingBox();
    assert.equal(Math.round(card.width), 1280);
    assert.equal(Math.round(card.y + card.height), 800);
    await page.screenshot({ path: artifactPath('modal-sheet.png') });
  });
});

describe('LanguagePicker', () => {
  const shownCodes = () => page.$$eval('.lang-picker-menu .lang-picker-option', (options) => options.map((o) => o.dataset.value));

  test('filters on label and code', async () => {
    await page.click('[data-testid=picker-top] .lang-picker-trigger');
    const search = page.locator('.lang-picker-search');
    await search.waitFor();
    await page.waitForFunction(() => document.activeElement?.classList.contains('lang-picker-search'));

    const cases = [
      ['bra', ['pt-BR']],
      ['pt', ['pt-PT', 'pt-BR']],
      ['  PT ', ['pt-PT', 'pt-BR']],
      ['dutch', ['nl']],
      ['xyz', []],
      ['', ['en', 'ru', 'pt-PT', 'pt-BR', 'es', 'de', 'fr', 'nl']],
    ];
    for (const [text, codes] of cases) {
      await search.fill(text);
      assert.deepEqual(await shownCodes(), codes, `search "${text}"`);
      assert.equal(await page.locator('.lang-picker-empty').count(), codes.length ? 0 : 1, `no-match line for "${text}"`);
    }

    // Shown by their names in the interface language.
    await search.fill('bra');
    assert.equal((await page.textContent('.lang-picker-option')).trim(), 'Brazilian Portuguese');
    await search.fill('xyz');
    assert.equal((await page.textContent('.lang-picker-empty')).trim(), 'No match.');

    await search.fill('ger');
    await page.click('.lang-picker-option[data-value=de]');
    assert.equal(await page.locator('.lang-picker-menu').count(), 0);
    assert.equal(await page.textContent('[data-testid=picker-top-value]'), 'de');

    // Reopening starts with an empty search.
    await page.click('[data-testid=picker-top] .lang-picker-trigger');
    assert.equal(await page.locator('.lang-picker-search').inputValue(), '');
    await page.mouse.click(1200, 20);
    assert.equal(await page.locator('.lang-picker-menu').count(), 0, 'a press outside closes it');
  });

  test('in the Russian interface the search finds the names shown as well as the English ones', async () => {
    await page.evaluate(() => window.__applyLanguage('ru'));
    await page.click('[data-testid=picker-top] .lang-picker-trigger');
    const search = page.locator('.lang-picker-search');
    await search.waitFor();
    for (const [text, codes] of [
      ['нем', ['de']],
      ['Ger', ['de']],
      ['нидер', ['nl']],
    ]) {
      await search.fill(text);
      assert.deepEqual(await shownCodes(), codes, `search "${text}"`);
    }
    await search.fill('нем');
    assert.equal((await page.textContent('.lang-picker-option')).trim(), 'Немецкий');
  });

  test('opens 6 px below, or above near the bottom of the window, and follows scrolling', async () => {
    // Two columns make the gallery scroll.
    await page.setViewportSize({ width: 900, height: 800 });
    const trigger = page.locator('[data-testid=picker-top] .lang-picker-trigger');
    await trigger.click();
    let t = await trigger.boundingBox();
    let m = await page.locator('.lang-picker-menu').boundingBox();
    assert.equal(m.y, Math.round(t.y + t.height + 6));
    assert.equal(m.x, Math.round(t.x));
    assert.equal(m.width, Math.round(t.width));

    await page.evaluate(() => document.querySelector('.gallery').scrollBy(0, 40));
    await page.waitForFunction((top) => document.querySelector('.lang-picker-menu').getBoundingClientRect().top < top, m.y);
    t = await trigger.boundingBox();
    m = await page.locator('.lang-picker-menu').boundingBox();
    assert.equal(m.y, Math.round(t.y + t.height + 6), 'the menu followed the scrolled trigger');
    await page.keyboard.press('Escape');
    await trigger.click();

    const bottom = page.locator('[data-testid=picker-bottom] .lang-picker-trigger');
    await bottom.click();
    t = await bottom.boundingBox();
    m = await page.locator('.lang-picker-menu').boundingBox();
    assert.ok(800 - (t.y + t.height) < 300, 'the trigger sits near the bottom');
    assert.equal(Math.round(m.y + m.height), Math.round(t.y - 6), 'the menu ends 6 px above the trigger');
    await page.screenshot({ path: artifactPath('picker-above.png') });

    // The footer stays at the bottom of a resized window; the menu moves with it.
    await page.setViewportSize({ width: 900, height: 700 });
    await page.waitForFunction(() => {
      const trigger = document.querySelector('[data-testid=picker-bottom] .lang-picker-trigger').getBoundingClientRect();
      const menu = document.querySelector('.lang-picker-menu').getBoundingClientRect();
      return Math.round(menu.bottom) === Math.round(trigger.top - 6);
    });
  });
});

describe('TextArea', () => {
  test('grows line by line, shrinks when text goes, and leaves Enter to its handler', async () => {
    const area = page.locator('[data-testid=textarea] textarea');
    const height = () => area.evaluate((el) => el.getBoundingClientRect().height);
    const scrolls = () => area.evaluate((el) => el.scrollHeight > el.clientHeight);

    await area.click();
    await page.keyboard.type('one');
    const one = await height();
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('two');
    const two = await height();
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('three');
    const three = await height();
    assert.ok(two > one && three > two, `grows: ${one} ${two} ${three}`);
    assert.equal(await scrolls(), false, 'the content fits without scrolling');

    await page.keyboard.press('Enter');
    assert.equal(await area.inputValue(), 'one\ntwo\nthree', 'Enter alone adds no line');
    assert.equal(await page.textContent('[data-testid=textarea-enter]'), 'enter');

    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    assert.equal(await height(), two, 'shrinks when a line is deleted');

    // A change of the bound value from outside resizes it too.
    await page.getByRole('button', { name: 'Four lines' }).click();
    assert.ok((await height()) > three);
    await page.getByRole('button', { name: 'Clear' }).click();
    assert.equal(await height(), one);
  });
});
