// The History view and bulk entry in Chromium, against a stand-in bridge that
// answers the core's commands from each test's script.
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

const correction = (id, original, corrected = 'fixed') => ({
  id,
  original,
  corrected,
  perceived: '',
  confidence: 0.9,
  createdAt: '2026-03-01 10:00:00',
});
const lists = (over = {}) => ({ profileId: 1, corrections: [], categories: [], vocabulary: [], ...over });

/** Sets command answers in the page; each value is the JSON answer, or a function source. */
async function answer(cmd, value) {
  await page.evaluate(([c, v]) => {
    window.__galleryAnswers[c] = () => JSON.parse(v);
  }, [cmd, JSON.stringify(value)]);
}
const calls = (cmd) => page.evaluate((c) => window.__galleryCalls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const mount = (view, language = 'en') => page.evaluate(([v, l]) => window.__mountRecords(v, l), [view, language]);

describe('history', () => {
  test('corrections of 80 units stay whole, 81 are cut, and a pair at the cut is never split', async () => {
    const a80 = 'a'.repeat(80);
    const pair = `${'b'.repeat(79)}😀tail`;
    await answer('history_lists', lists({ corrections: [correction(1, a80), correction(2, `${a80}x`), correction(3, pair)] }));
    await mount('history');
    const originals = page.locator('.history-item.correction .original');
    await originals.first().waitFor();
    assert.deepEqual(await originals.allTextContents(), [a80, `${a80}…`, `${'b'.repeat(79)}…`]);
  });

  test('category bars are shares of the shown total', async () => {
    await answer('history_lists', lists({ categories: [{ category: 'grammar', count: 3 }, { category: 'meaning', count: 1 }] }));
    await mount('history');
    await page.locator('.breakdown-bar').first().waitFor();
    const widths = await page.locator('.breakdown-bar').evaluateAll((bars) => bars.map((b) => b.style.width));
    assert.deepEqual(widths, ['75%', '25%']);
  });

  test('an older reload answering last is dropped', async () => {
    await page.evaluate(() => {
      let n = 0;
      window.__galleryAnswers.history_lists = () => {
        n += 1;
        const rows = (text) => ({ profileId: 1, corrections: [{ id: n, original: text, corrected: 'x', perceived: '', confidence: null, createdAt: '2026-03-01 10:00:00' }], categories: [], vocabulary: [] });
        if (n === 1) return new Promise((resolve) => (window.__releaseFirst = () => resolve(rows('old profile'))));
        return rows('new profile');
      };
    });
    await mount('history');
    await page.evaluate(() => window.__publish('profileStore', { id: 2, profiles: [{ id: 2, lang_code: 'de', level: 'A2', explanation_lang: 'en' }] }));
    await page.locator('.history-item .original', { hasText: 'new profile' }).waitFor();
    await page.evaluate(() => window.__releaseFirst());
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    assert.deepEqual(await page.locator('.history-item .original').allTextContents(), ['new profile']);
  });

  test('a correction opened just as a reload starts shows its errors', async () => {
    await answer('history_lists', lists({ corrections: [correction(1, 'he go home', 'he goes home')] }));
    await page.evaluate(() => {
      window.__galleryAnswers.history_correction_errors = () =>
        new Promise((resolve) => {
          window.__releaseErrors = () =>
            resolve([{ originalFragment: 'go', fixedFragment: 'goes', category: 'grammar', explanation: 'Third person.' }]);
        });
    });
    await mount('history');
    await page.locator('.history-item.correction').click();
    // A saved answer elsewhere reloads the lists while the errors are still being read.
    const before = (await calls('history_lists')).length;
    await page.evaluate(() => window.__quorvoDispatch('ask-result', null));
    await page.waitForFunction((n) => window.__galleryCalls.filter((c) => c.cmd === 'history_lists').length > n, before);
    await page.locator('.history-item.correction .original').waitFor();
    await page.evaluate(() => window.__releaseErrors());
    await page.locator('.why-line').waitFor();
    assert.match(await page.locator('.why-line').textContent(), /go → goes\..*Third person\./);
  });

  test('the repair dialog never saves a unit that was not checked', async () => {
    const entry = { id: 7, queryText: 'how do I say hello', translation: 'привет', targetLang: 'en', context: null, createdAt: '2026-03-01 10:00:00', legacy: true };
    await answer('history_lists', lists({ vocabulary: [entry] }));
    await answer('history_repair_begin', { repairId: 1, owner: { profileId: 1, targetLang: 'en', meaningLang: 'en' } });
    await answer('history_repair_save', { status: 'saved' });
    await page.evaluate(() => {
      // Checks answer at once until a test holds them; a held check answers on release.
      window.__holdChecks = false;
      window.__galleryAnswers.history_check_unit = ({ unit }) => {
        const verdict = { ok: true, unit: { text: unit.text.trim(), meaning: unit.meaning } };
        if (!window.__holdChecks) return verdict;
        return new Promise((resolve) => (window.__releaseCheck = () => resolve(verdict)));
      };
    });
    await mount('history');
    await page.getByRole('button', { name: 'Repair', exact: true }).click();
    const dialog = page.locator('.modal-card');
    const save = dialog.getByRole('button', { name: 'Save', exact: true });
    await dialog.locator('[data-face=text]').fill('hello');
    await page.waitForFunction(() => !document.querySelector('.modal-card .btn.primary').disabled);
    await page.evaluate(() => (window.__holdChecks = true));
    await dialog.locator('[data-face=text]').fill('hello there');
    assert.equal(await save.isDisabled(), true);
    await save.click({ force: true });
    assert.equal((await calls('history_repair_save')).length, 0);
    await page.evaluate(() => window.__releaseCheck());
    await page.waitForFunction(() => !document.querySelector('.modal-card .btn.primary').disabled);
    await save.click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'history_repair_save'));
    assert.deepEqual((await calls('history_repair_save'))[0], { repairId: 1, unit: { text: 'hello there', meaning: 'привет' } });
  });

  test('a failed repair save keeps the dialog open with its alert', async () => {
    const entry = { id: 7, queryText: 'how do I say hello', translation: 'привет', targetLang: 'en', context: null, createdAt: '2026-03-01 10:00:00', legacy: true };
    await answer('history_lists', lists({ vocabulary: [entry] }));
    await answer('history_repair_begin', { repairId: 1, owner: { profileId: 1, targetLang: 'en', meaningLang: 'en' } });
    await answer('history_check_unit', { ok: true, unit: { text: 'hello', meaning: 'привет' } });
    await page.evaluate(() => {
      window.__galleryAnswers.history_repair_save = () => {
        throw new Error('Local vocabulary write rejected by account boundary');
      };
    });
    await mount('history');
    await page.getByRole('button', { name: 'Repair', exact: true }).click();
    const dialog = page.locator('.modal-card');
    await dialog.locator('[data-face=text]').fill('hello');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.getByRole('alert').textContent(), 'The card could not be saved. Try again.');
    assert.equal((await calls('history_repair_save')).length, 1);
    assert.deepEqual((await calls('history_repair_save'))[0], { repairId: 1, unit: { text: 'hello', meaning: 'привет' } });
  });
});

describe('bulk entry', () => {
  // The items are saved as words of the interface language; the model gives the learned one.
  const bodies = [
    ['en', 'Paste words or phrases in English, one per line. Quorvo translates them into German and saves them for practice.'],
    ['ru', 'Вставьте слова или фразы на русском языке, по одной на строку. Quorvo переведёт их на язык «Немецкий» и сохранит для практики.'],
  ];
  for (const [language, body] of bodies) {
    test(`the ${language} text asks for the interface language and names the learned one as the translation`, async () => {
      await page.evaluate(() => window.__publish('profileStore', { id: 2, profiles: [{ id: 2, lang_code: 'de', level: 'A2', explanation_lang: 'en' }] }));
      await mount('bulk', language);
      const text = page.locator('.bulk-add > p.muted');
      await text.waitFor();
      assert.equal(await text.textContent(), body);
    });
  }

  test('150 lines send 100 items with the capped notice; blanks, case and spacing count once', async () => {
    await answer('bulk_add', { summary: { saved: 100, duplicates: 0, empty: 0, failed: 0 } });
    await mount('bulk');
    const lines = ['Apple', '', '  apple  ', 'Big   cat', 'big cat', ...Array.from({ length: 150 }, (_, i) => `word ${i}`)];
    await page.locator('.bulk-input').fill(lines.join('\n'));
    await page.locator('[data-line=capped]').waitFor();
    await page.getByRole('button', { name: 'Translate and save' }).click();
    await page.locator('[data-phase=done]').waitFor();
    const [sent] = await calls('bulk_add');
    assert.equal(sent.items.length, 100);
    assert.deepEqual(sent.items.slice(0, 3), ['Apple', 'Big   cat', 'word 0']);
  });

  test('all saved already: the done phase shows duplicates and nothing added; an empty translation is counted', async () => {
    await answer('bulk_add', { summary: { saved: 0, duplicates: 2, empty: 0, failed: 0 } });
    await mount('bulk');
    await page.locator('.bulk-input').fill('apple\npear');
    await page.getByRole('button', { name: 'Translate and save' }).click();
    await page.locator('[data-phase=done]').waitFor();
    const shown = await page.locator('[data-phase=done] [data-line]').evaluateAll((els) => els.map((e) => e.dataset.line));
    assert.deepEqual(shown, ['bulkAdd.summaryDuplicates', 'bulkAdd.nothingAdded']);

    await page.getByRole('button', { name: 'Add more' }).click();
    await answer('bulk_add', { summary: { saved: 1, duplicates: 0, empty: 1, failed: 0 } });
    await page.locator('.bulk-input').fill('apple\nzzzq');
    await page.getByRole('button', { name: 'Translate and save' }).click();
    await page.locator('[data-phase=done]').waitFor();
    const after = await page.locator('[data-phase=done] [data-line]').evaluateAll((els) => els.map((e) => e.dataset.line));
    assert.deepEqual(after, ['bulkAdd.summarySaved', 'bulkAdd.summaryEmpty']);
  });

  test('"Translate and save" stays in view once the preview appears (800 × 600)', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    try {
      await mount('bulk');
      const button = page.getByRole('button', { name: 'Translate and save' });
      const shown = async () =>
        page.evaluate(() => {
          const card = document.querySelector('.modal-card').getBoundingClientRect();
          const body = document.querySelector('.modal-body');
          const button = [...document.querySelectorAll('.bulk-add .btn')].at(-1).getBoundingClientRect();
          return { inCard: button.top >= card.top && button.bottom <= card.bottom, bodyScrolled: body.scrollTop };
        });
      for (const words of [['apple', 'pear', 'plum'], Array.from({ length: 40 }, (_, i) => `word ${i}`)]) {
        await page.locator('.bulk-input').fill(words.join('\n'));
        await page.locator('[data-line=previewCount]').waitFor();
        assert.deepEqual(await shown(), { inCard: true, bodyScrolled: 0 }, `${words.length} words`);
        await button.click({ trial: true, timeout: 2000 });
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  test('an error answer keeps the text for another try', async () => {
    await answer('bulk_add', { errorKey: 'bulkAdd.errorGeneric' });
    await mount('bulk');
    await page.locator('.bulk-input').fill('apple');
    await page.getByRole('button', { name: 'Translate and save' }).click();
    await page.locator('.bulk-error').waitFor();
    assert.equal(await page.locator('.bulk-input').inputValue(), 'apple');
  });
});
