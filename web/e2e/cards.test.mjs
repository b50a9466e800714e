// The popup's cards in Chromium, fed with result fixtures through the page's
// event dispatcher; the stand-in bridge records what the cards invoke and emit.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { artifactPath, useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'cards.html'));
  await page.waitForSelector('.gallery');
});

const popup = () => page.locator('[data-testid=popup]');
const card = () => popup().locator('.popup-card');
const section = (name) => card().locator(`[data-section=${name}]`);
const actions = () => card().locator('.popup-actions button').allTextContents();
const deliver = (event, payload) => page.evaluate(([e, p]) => window.__quorvoDispatch(e, p), [event, payload]);
const calls = (cmd) =>
  page.evaluate((name) => window.__galleryCalls.filter((call) => call.cmd === name).map((call) => call.args), cmd);
const emitted = async (event) => (await calls('plugin:event|emit')).filter((args) => args.event === event);

function correction(fields = {}) {
  return {
    perceived: '',
    corrected: 'I have a cat.',
    errors: [],
    confidence: 0.9,
    suggestions: [],
    correctionId: 0,
    original: 'I have a cat.',
    ...fields,
  };
}

const origin = (accountEpoch, accountId = null) => ({ profileId: 3, accountId, accountEpoch, generation: 1 });

function lookup(fields = {}) {
  return {
    origin: origin(1),
    original: 'dar uma volta',
    reply: 'to go for a walk',
    translation: 'to take a stroll',
    variants: [{ text: 'Vamos dar uma volta?', translation: 'Shall we go for a walk?', formality: 'neutral' }],
    practiceCandidates: [{ text: 'dar uma volta', meaning: 'to go for a walk' }],
    profileId: 3,
    targetLang: 'pt-PT',
    queryLang: 'pt-PT',
    meaningLang: 'en',
    ...fields,
  };
}

const three = [
  { text: 'dar', meaning: 'to give' },
  { text: 'uma', meaning: 'a' },
  { text: 'volta', meaning: 'a turn' },
];

describe('correction card', () => {
  test('without fixes reads "Looks good", shows no corrected text, offers only Close, still lists alternatives', async () => {
    await deliver('correction-result', correction({ suggestions: ['I own a cat.', 'I’ve got a cat.'] }));
    await card().waitFor();
    assert.match(await card().locator('.popup-header').textContent(), /Looks good/);
    assert.equal(await section('corrected').count(), 0);
    assert.equal(await section('fixes').count(), 0);
    assert.deepEqual(await actions(), ['Close']);
    assert.deepEqual(await section('alternatives').locator('li').allTextContents(), ['I own a cat.', 'I’ve got a cat.']);
  });

  test('with fixes counts them and lists each with its category', async () => {
    await deliver(
      'correction-result',
      correction({
        original: 'I has a cat',
        corrected: 'I have a cat.',
        perceived: 'How it sounds: a little abrupt',
        errors: [
          { original: 'has', fixed: 'have', category: 'grammar', explanation: 'First person takes "have".' },
          { original: 'cat', fixed: 'cat.', category: 'punctuation', explanation: '' },
        ],
      }),
    );
    await card().waitFor();
    assert.match(await card().locator('.popup-header').textContent(), /2 fixes/);
    assert.equal(await section('corrected').locator('p').textContent(), 'I have a cat.');
    const badges = section('fixes').locator('.badge');
    assert.deepEqual(await badges.evaluateAll((list) => list.map((b) => [b.className, b.textContent])), [
      ['badge badge-grammar', 'Grammar'],
      ['badge badge-punctuation', 'Punctuation'],
    ]);
    assert.deepEqual(await actions(), ['Copy corrected', 'Close']);
    await page.screenshot({ path: artifactPath('card-correction.png') });
  });

  test('the perceived text keeps its exact label prefix apart', async () => {
    for (const [perceived, prefix, body] of [
      ['How it sounds: casual and friendly', 'How it sounds: ', 'casual and friendly'],
      ['How it sounds casual', null, 'How it sounds casual'],
    ]) {
      await deliver('correction-result', correction({ perceived }));
      await section('perceived').waitFor();
      const shownPrefix = section('perceived').locator('.perceived-prefix');
      assert.equal(await shownPrefix.count(), prefix === null ? 0 : 1, perceived);
      if (prefix !== null) assert.equal(await shownPrefix.textContent(), prefix);
      assert.equal(await section('perceived').locator('.perceived-body').textContent(), body);
    }
  });

  test('a change the display filter left without fixes still shows Corrected and Copy corrected', async () => {
    for (const [original, corrected] of [
      ['i live in lisbon', 'I live in Lisbon'],
      ['Well I think so', 'Well, I think so'],
    ]) {
      await deliver('correction-result', correction({ original, corrected }));
      await section('corrected').waitFor();
      assert.match(await card().locator('.popup-header').textContent(), /Looks good/);
      assert.equal(await section('corrected').locator('p').textContent(), corrected);
      assert.deepEqual(await actions(), ['Copy corrected', 'Close']);
    }
    await deliver('correction-result', correction({ original: '  same text\n', corrected: 'same text' }));
    await page.waitForFunction(() => !document.querySelector('[data-section=corrected]'));
    assert.deepEqual(await actions(), ['Close']);
  });

  test('copying an alternative marks it and records the choice only for a stored correction', async () => {
    const suggestions = ['I own a cat.', 'I’ve got a cat.'];
    await deliver('correction-result', correction({ suggestions, correctionId: 42 }));
    await section('alternatives').locator('button').nth(1).click();
    await section('alternatives').locator('button[data-copied]').waitFor();
    assert.deepEqual(await calls('plugin:clipboard-manager|write_text'), [{ text: 'I’ve got a cat.' }]);
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'corrections_mark_suggestion_selected'));
    assert.deepEqual(await calls('corrections_mark_suggestion_selected'), [{ correctionId: 42, text: 'I’ve got a cat.' }]);
    assert.equal(await section('alternatives').locator('li').nth(1).locator('button').getAttribute('data-copied'), 'true');
    assert.equal(
      await section('alternatives').locator('button').first().getAttribute('tabindex'),
      '-1',
      'copy buttons stay out of the Tab order',
    );

    await deliver('correction-result', correction({ suggestions, correctionId: 0 }));
    await page.waitForFunction(() => !document.querySelector('.popup-copy[data-copied]'));
    await section('alternatives').locator('button').nth(1).click();
    await section('alternatives').locator('button[data-copied]').waitFor();
    assert.equal((await calls('corrections_mark_suggestion_selected')).length, 1, 'nothing written for correction 0');
  });

  test('a list of fixes cut off at the bottom fades out there until it is scrolled to its end', async () => {
    const errors = Array.from({ length: 12 }, (_, i) => ({
      original: `word${i}`,
      fixed: `better${i}`,
      category: 'word-choice',
      explanation: 'A longer explanation that takes a second line in the narrow popup window.',
    }));
    const content = () => card().locator('.popup-content');
    const hints = () =>
      content().evaluate((box) => ({
        above: box.hasAttribute('data-more-above'),
        below: box.hasAttribute('data-more-below'),
        mask: getComputedStyle(box).maskImage,
      }));
    await deliver('correction-result', correction({ original: 'x', errors }));
    await section('fixes').waitFor();
    let shown = await hints();
    assert.deepEqual([shown.above, shown.below], [false, true]);
    assert.match(shown.mask, /gradient/);
    await page.screenshot({ path: artifactPath('popup-fixes-scroll.png') });

    await content().evaluate((box) => box.scrollTo({ top: box.scrollHeight }));
    await page.waitForFunction(() => !document.querySelector('.popup-content').hasAttribute('data-more-below'));
    shown = await hints();
    assert.deepEqual([shown.above, shown.below], [true, false]);

    // A short card that fits shows no sign.
    await deliver('correction-result', correction({ errors: errors.slice(0, 1) }));
    await page.waitForFunction(() => document.querySelectorAll('.popup-fix').length === 1);
    shown = await hints();
    assert.deepEqual([shown.above, shown.below, shown.mask], [false, false, 'none']);
  });

  test('Copy corrected reads "Copied!" for a while after a copy', async () => {
    await deliver('correction-result', correction({ original: 'i has', corrected: 'I have' }));
    await card().getByRole('button', { name: 'Copy corrected' }).click();
    await card().getByRole('button', { name: 'Copied!' }).waitFor();
    assert.deepEqual(await calls('plugin:clipboard-manager|write_text'), [{ text: 'I have' }]);
    await card().getByRole('button', { name: 'Copy corrected' }).waitFor({ timeout: 4000 });
  });
});

describe('look-up card', () => {
  test('one candidate: no "For practice" label and no jump button', async () => {
    await deliver('lookup-result', lookup());
    await section('candidates').waitFor();
    assert.equal(await section('term').locator('p').textContent(), 'dar uma volta');
    assert.equal(await section('translation').locator('p').textContent(), 'to take a stroll');
    assert.equal(await section('meaning').locator('p').textContent(), 'to go for a walk');
    assert.match(await section('example').textContent(), /Vamos dar uma volta\?.*Shall we go for a walk\?/);
    assert.equal(await section('candidates').locator('.popup-label').count(), 0);
    assert.deepEqual(await actions(), ['Save', 'Discuss in chat']);
    assert.deepEqual(await calls('lookup_practice_candidates'), [
      {
        selection: 'dar uma volta',
        candidates: [{ text: 'dar uma volta', meaning: 'to go for a walk' }],
        targetLang: 'pt-PT',
        meaningLang: 'en',
      },
    ]);
  });

  test('three candidates: the label and a jump button that counts them', async () => {
    await deliver('lookup-result', lookup({ practiceCandidates: three }));
    await section('candidates').waitFor();
    assert.equal(await section('candidates').locator('.popup-label').textContent(), 'For practice');
    assert.equal(await section('candidates').locator('.popup-candidate').count(), 3);
    assert.deepEqual((await card().locator('.popup-actions button').allTextContents()), [
      'For practice · 3',
      'Discuss in chat',
    ]);
    await page.screenshot({ path: artifactPath('card-lookup.png') });
  });

  test('only the candidates that the re-check keeps are offered', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.lookup_practice_candidates = ({ candidates }) => candidates.slice(0, 1);
    });
    await deliver('lookup-result', lookup({ practiceCandidates: three }));
    await section('candidates').waitFor();
    assert.deepEqual(await section('candidates').locator('.popup-candidate-text').allTextContents(), ['dar']);
  });

  test('a double click saves a candidate once; a failed save offers a retry with the same key', async () => {
    await page.evaluate(() => {
      let attempts = 0;
      window.__galleryAnswers.learning_save_unit = () => {
        attempts += 1;
        if (attempts === 1) throw new Error('disk I/O error');
        return new Promise((resolve) => {
          window.__releaseSave = () => resolve(7);
        });
      };
    });
    await deliver('lookup-result', lookup({ origin: origin(2, 'acc-1') }));
    const save = card().getByRole('button', { name: 'Save', exact: true });
    await save.click();
    await section('candidates').getByText('The card could not be saved. Try again.').waitFor();

    await save.evaluate((button) => {
      button.click();
      button.click();
    });
    await page.waitForFunction(() => typeof window.__releaseSave === 'function');
    await page.evaluate(() => window.__releaseSave());
    await card().getByRole('button', { name: 'Saved' }).waitFor();
    assert.equal(await card().getByRole('button', { name: 'Saved' }).isDisabled(), true);

    const saves = await calls('learning_save_unit');
    assert.equal(saves.length, 2, 'the failed attempt and one retry');
    assert.match(saves[0].idempotencyKey, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.equal(saves[1].idempotencyKey, saves[0].idempotencyKey);
    assert.deepEqual(saves[1], {
      unit: { text: 'dar uma volta', meaning: 'to go for a walk' },
      profileId: 3,
      targetLang: 'pt-PT',
      meaningLang: 'en',
      idempotencyKey: saves[0].idempotencyKey,
      writeToken: { accountId: 'acc-1', accountEpoch: 2 },
    });
    await page.waitForFunction(() =>
      window.__galleryCalls.some((c) => c.cmd === 'plugin:event|emit' && c.args.event === 'ask-result'),
    );
    assert.equal((await emitted('ask-result')).length, 1);
  });

  test('a look-up from an older account epoch is ignored; an account reset drops the shown one', async () => {
    await deliver('lookup-result', lookup({ origin: origin(2), original: 'newer' }));
    await section('term').waitFor();
    await deliver('lookup-result', lookup({ origin: origin(1), original: 'older' }));
    await deliver('correction-result', correction({ corrected: 'probe' }));
    await deliver('lookup-result', lookup({ origin: origin(1), original: 'older' }));
    assert.equal(await card().getAttribute('data-card'), 'correction', 'the older look-up did not replace the card');

    await deliver('lookup-result', lookup({ origin: origin(2), original: 'same epoch' }));
    assert.equal(await section('term').locator('p').textContent(), 'same epoch');
    await deliver('chat-account-reset', { accountEpoch: 3 });
    await page.waitForFunction(() => !document.querySelector('.popup-card'));
  });

  test('Discuss in chat hands the look-up on, then hides the popup', async () => {
    const shown = lookup({ notes: 'informal' });
    await deliver('lookup-result', shown);
    await card().getByRole('button', { name: 'Discuss in chat' }).click();
    await page.waitForFunction(() => !document.querySelector('.popup-card'));
    await page.waitForFunction(() =>
      window.__galleryCalls.some((c) => c.cmd === 'plugin:event|emit' && c.args.event === 'popup-hidden'),
    );
    assert.deepEqual((await emitted('lookup-discuss')).map((args) => args.payload), [
      {
        question: shown.original,
        result: { reply: shown.reply, translation: shown.translation, variants: shown.variants, notes: 'informal' },
        origin: shown.origin,
        saved: [],
      },
    ]);
    const order = (await page.evaluate(() => window.__galleryCalls.map((c) => c.args.event ?? c.cmd))).filter((name) =>
      ['lookup-discuss', 'hide_popup', 'popup-hidden'].includes(name),
    );
    assert.deepEqual(order, ['lookup-discuss', 'hide_popup', 'popup-hidden']);
  });
});

test('a word saved on the card goes into the chat as saved, with its id', async () => {
  await page.evaluate(() => {
    window.__galleryAnswers.learning_save_unit = () => 31;
  });
  await deliver('lookup-result', lookup());
  await card().getByRole('button', { name: 'Save', exact: true }).click();
  await card().getByRole('button', { name: 'Saved' }).waitFor();
  await card().getByRole('button', { name: 'Discuss in chat' }).click();
  await page.waitForFunction(() => !document.querySelector('.popup-card'));
  const [handed] = (await emitted('lookup-discuss')).map((args) => args.payload);
  assert.deepEqual(handed.saved, [{ text: 'dar uma volta', id: 31 }]);
});

describe('in the 400 × 350 popup', () => {
  // The popup window's size: the card fills it.
  beforeEach(() =>
    page.addStyleTag({
      content: '.gallery-popup{position:fixed!important;inset:0!important;width:400px!important;height:350px!important;padding:0!important;z-index:9}',
    }),
  );
  const inView = () =>
    page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const window = box(document.querySelector('.gallery-popup'));
      const content = document.querySelector('.popup-content');
      const buttons = [...document.querySelectorAll('.popup-actions button')];
      return {
        actions: buttons.length > 0 && buttons.every((b) => box(b).top >= window.top && box(b).bottom <= window.bottom),
        scrolls: content.scrollHeight > content.clientHeight && getComputedStyle(content).overflowY === 'auto',
      };
    });

  test("a look-up's Save stays in view while its body scrolls", async () => {
    await deliver(
      'lookup-result',
      lookup({
        reply: 'to go for a walk, to take a short trip around the block or the town. '.repeat(2),
        variants: [
          { text: 'Vamos dar uma volta?', translation: 'Shall we go for a walk?', formality: 'neutral' },
          { text: 'Demos uma volta pela cidade.', translation: 'We took a walk around town.', formality: 'neutral' },
        ],
      }),
    );
    await section('candidates').waitFor();
    assert.deepEqual(await inView(), { actions: true, scrolls: true });
    await card().getByRole('button', { name: 'Save', exact: true }).click({ trial: true, timeout: 2000 });
  });

  test('with the "nothing pasted" notice the first explanation is still in view', async () => {
    await deliver(
      'correction-result',
      correction({
        original: 'I has a cat and she have a dog',
        corrected: 'I have a cat and she has a dog, and we walk them together every morning.',
        perceived: 'How it sounds: a little abrupt, as if written in a hurry by a learner',
        notice: 'Another window has the focus now, so the correction was not pasted. It is shown in the card.',
        errors: [
          { original: 'has', fixed: 'have', category: 'grammar', explanation: 'First person takes "have". '.repeat(3) },
          { original: 'have', fixed: 'has', category: 'grammar', explanation: 'Third person takes "has". '.repeat(3) },
        ],
      }),
    );
    await section('notice').waitFor();
    const seen = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const content = box(document.querySelector('.popup-content'));
      const notice = box(document.querySelector('.popup-notice'));
      const first = box(document.querySelector('.popup-fix-explanation'));
      return {
        notice: notice.top >= content.top - 1 && notice.bottom <= content.bottom + 1,
        explanation: first.top >= content.top - 1 && first.bottom <= content.bottom + 1,
      };
    });
    assert.deepEqual(seen, { notice: true, explanation: true });
    assert.equal((await inView()).actions, true);
    // How it sounds is still there, below the fixes.
    await section('perceived').waitFor();
  });

  test("a correction's second fix can be scrolled to, above the actions", async () => {
    await deliver(
      'correction-result',
      correction({
        original: 'I has a cat and she have a dog',
        corrected: 'I have a cat and she has a dog.',
        perceived: 'How it sounds: a little abrupt',
        suggestions: ['I own a cat.'],
        errors: [
          { original: 'has', fixed: 'have', category: 'grammar', explanation: 'First person takes "have". '.repeat(3) },
          { original: 'have', fixed: 'has', category: 'grammar', explanation: 'Third person takes "has". '.repeat(3) },
        ],
      }),
    );
    await section('fixes').waitFor();
    assert.deepEqual(await inView(), { actions: true, scrolls: true });
    await card().locator('.popup-fix').nth(1).scrollIntoViewIfNeeded();
    const seen = await page.evaluate(() => {
      const fix = document.querySelectorAll('.popup-fix')[1].getBoundingClientRect();
      const content = document.querySelector('.popup-content').getBoundingClientRect();
      return fix.top >= content.top - 1 && fix.bottom <= content.bottom + 1;
    });
    assert.equal(seen, true);
  });
});

describe('closing', () => {
  test('Close and the Escape key clear the card, hide the popup and announce it', async () => {
    await deliver('correction-result', correction());
    await card().getByRole('button', { name: 'Close' }).click();
    await page.waitForFunction(() => !document.querySelector('.popup-card'));
    assert.equal((await calls('hide_popup')).length, 1);
    await page.waitForFunction(() =>
      window.__galleryCalls.some((c) => c.cmd === 'plugin:event|emit' && c.args.event === 'popup-hidden'),
    );

    await deliver('lookup-result', lookup());
    await card().waitFor();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.popup-card'));
    assert.equal((await calls('hide_popup')).length, 2);
  });

  test('a failed hide leaves the popup announced as shown', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.hide_popup = () => {
        throw new Error('popup window not found');
      };
    });
    await deliver('correction-result', correction());
    await card().getByRole('button', { name: 'Close' }).click();
    await page.waitForFunction(() => !document.querySelector('.popup-card'));
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'hide_popup'));
    assert.deepEqual(await emitted('popup-hidden'), []);
  });
});
