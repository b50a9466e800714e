// The Practice view in Chromium, against a stand-in bridge that publishes the
// session's snapshots as the core would and records every command the view sends.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { artifactPath, useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(gallery.server.url.replace('index.html', 'practice.html'));
  await page.waitForFunction(() => typeof window.__mountPractice === 'function');
  await page.evaluate(() => {
    window.__galleryAnswers.practice_open = () => null;
    window.__galleryAnswers.practice_close = () => null;
    for (const c of ['practice_submit', 'practice_next', 'practice_set_answer', 'practice_toggle_word', 'practice_skip_failed_check']) {
      window.__galleryAnswers[c] = () => null;
    }
  });
});

const exercise = (over = {}) => ({
  type: 'translate',
  prompt: 'Yesterday I went home',
  correctAnswer: 'Ich bin gestern nach Hause gegangen',
  translation: null,
  example: null,
  exampleTranslation: null,
  promptLabel: null,
  answerLabel: null,
  category: null,
  ...over,
});
const base = {
  phase: 'exercise',
  currentIndex: 0,
  total: 4,
  current: exercise(),
  summary: { correct: 0, wrong: 0, graded: 0, unverified: 0, remembered: 0, notRemembered: 0 },
  error: null,
  generationFailureKind: null,
  creditNotice: null,
  authError: false,
  hasActiveSession: true,
  isFinalizing: false,
  userAnswer: '',
  selectedWords: [],
  availableWords: [],
  lastResult: null,
  lastExercise: null,
  lastUserAnswer: '',
  checkFailed: false,
  checkFailedOffline: false,
  journalError: false,
  gradeWriteSaving: false,
  pendingConfirmedGrade: false,
  cardRevealed: false,
  cardChoice: null,
  cardGradeCommitted: false,
  cardSaving: false,
  feedbackErrors: [],
  judgeAdvice: [],
  teachingState: 'idle',
  hasMissingFeedback: false,
  answerDiff: null,
  promptDiff: null,
  mistakeCandidates: [],
  failedMistakeCandidates: [],
  savedMistakeCandidateCount: 0,
  unsavedMistakeCandidateCount: 0,
};
const feedback = {
  ...base,
  phase: 'feedback',
  lastExercise: exercise(),
  lastUserAnswer: 'Ich ging heim',
  lastResult: { isCorrect: false, correctAnswer: 'Ich bin gestern nach Hause gegangen', grade: 0 },
  answerDiff: {
    kind: 'diff',
    userTokens: [{ text: 'Ich', highlighted: false }, { text: 'ging', highlighted: true }],
    correctTokens: [{ text: 'Ich', highlighted: false }, { text: 'bin', highlighted: true }],
  },
};

const mount = (state, language = 'en') =>
  page.evaluate(([s, l]) => window.__mountPractice(s, l), [state, language]);
const calls = (cmd) => page.evaluate((c) => window.__galleryCalls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

const fixExercise = exercise({
  type: 'fix',
  prompt: 'Ich habe gestern nach Hause gegangen.',
  translation: 'Yesterday I went home.',
  category: 'grammar',
});
const card = exercise({
  type: 'word_card',
  prompt: 'the table',
  correctAnswer: 'der Tisch',
  example: 'Der Tisch ist aus Holz.',
  exampleTranslation: 'The table is made of wood.',
  promptLabel: 'translation',
  answerLabel: 'word',
});
const teachingFeedback = {
  ...feedback,
  lastExercise: fixExercise,
  lastUserAnswer: 'Ich habe gestern nach Hause gegangen.',
  feedbackErrors: [
    {
      original: 'habe',
      fixed: 'bin',
      category: '',
      explanation: 'Verbs of movement build their perfect tense with "sein".',
      example: 'Wir sind nach Berlin gefahren.',
      exampleTranslation: 'We drove to Berlin.',
    },
  ],
  judgeAdvice: [],
};
const summary = {
  ...base,
  phase: 'summary',
  hasActiveSession: false,
  summary: { ...base.summary, correct: 2, graded: 3, wrong: 1, remembered: 1 },
  mistakeCandidates: [
    {
      key: 'grammar\u001fbin',
      original: 'habe',
      fixed: 'bin',
      explanation: 'Verbs of movement build their perfect tense with "sein".',
      learnerContext: 'Ich habe nach Hause gegangen.',
      correctedContext: 'Ich bin nach Hause gegangen.',
      count: 2,
      saveState: 'saved',
    },
  ],
  savedMistakeCandidateCount: 2,
};

// Every screen of the page, each with a text of its own in both languages.
const screens = [
  ['exercise-translate', 'exercise', base, { en: 'Translate', ru: 'Переведите' }],
  ['exercise-fix', 'exercise', { ...base, current: fixExercise }, { en: 'Fix the error', ru: 'Исправьте ошибку' }],
  [
    'exercise-fill-gap',
    'exercise',
    { ...base, current: exercise({ type: 'fill_gap', prompt: 'Ich [___] gestern nach Hause gegangen.', correctAnswer: 'bin', translation: 'Yesterday I went home.' }) },
    { en: 'Fill the gap', ru: 'Заполните пропуск' },
  ],
  [
    'exercise-word-order',
    'exercise',
    {
      ...base,
      current: exercise({ type: 'word_order', prompt: 'gegangen / Ich / nach / bin / Hause', translation: 'I went home.' }),
      availableWords: ['gegangen', 'Ich', 'nach', 'bin', 'Hause'],
      selectedWords: ['1:Ich', '3:bin'],
      userAnswer: 'Ich bin',
    },
    { en: 'Put in order', ru: 'Расставьте по порядку' },
  ],
  ['card', 'exercise', { ...base, current: card, cardRevealed: true }, { en: 'I knew it', ru: 'Помню' }],
  ['checking', 'checking', { ...base, phase: 'checking', lastExercise: fixExercise, current: fixExercise }, { en: 'Checking your answer', ru: 'Проверяем ответ' }],
  ['feedback', 'feedback', teachingFeedback, { en: 'We drove to Berlin.', ru: 'Нужно исправить' }],
  ['summary', 'summary', summary, { en: 'Session complete', ru: 'Занятие завершено' }],
  ['empty', 'empty_no_data', { ...base, phase: 'empty_no_data', hasActiveSession: false }, { en: 'Nothing to practise yet', ru: 'Пока нечего тренировать' }],
  ['all-done', 'empty_all_done', { ...base, phase: 'empty_all_done', hasActiveSession: false }, { en: 'All done for now', ru: 'На сегодня всё' }],
  ['loading', 'loading', { ...base, phase: 'loading', hasActiveSession: false }, { en: 'Preparing your exercises', ru: 'Готовим упражнения' }],
  [
    'error',
    null,
    { ...base, phase: 'loading', hasActiveSession: false, error: "Couldn't prepare exercises. Try again." },
    { en: 'Try again', ru: 'Повторить' },
  ],
];
const sizes = [
  [1920, 1080],
  [900, 600],
];

describe('practice view', () => {
  test('every screen in both languages and both themes, at both window sizes', async () => {
    for (const language of ['en', 'ru']) {
      await page.goto(gallery.server.url.replace('index.html', 'practice.html'));
      await page.waitForFunction(() => typeof window.__mountPractice === 'function');
      // Still pictures: no spinner or dot is caught mid-turn, and no screenshot waits for one.
      await page.addStyleTag({ content: '*, *::before, *::after { animation: none !important; transition: none !important; }' });
      await mount(base, language);
      await page.locator('[data-phase="exercise"]').waitFor();
      await page.evaluate(() => document.fonts.ready);
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        for (const [name, phase, state, text] of screens) {
          await page.evaluate((s) => window.__publish('practiceSession', s), state);
          await page.locator(phase ? `[data-phase="${phase}"]` : '.practice-error').waitFor();
          await page.getByText(text[language], { exact: false }).first().waitFor();
          // The page keeps the reading width of the other pages, away from the window's edge.
          const box = await page.locator('main.practice').boundingBox();
          assert.ok(box.x >= 0 && box.width <= 720, `${name}: the page is ${box.width}px wide at ${box.x}`);
          for (const theme of ['light', 'dark']) {
            await page.evaluate((t) => window.__setTheme(t), theme);
            await page.screenshot({
              path: artifactPath(`practice-${name}-${language}-${theme}-${width}.jpg`),
              type: 'jpeg',
              quality: 80,
            });
          }
        }
      }
    }
    await page.evaluate(() => window.__setTheme('light'));
  });

  test('labels stand apart from their values and a sentence is typed into a text area', async () => {
    await mount({ ...base, current: fixExercise }, 'ru');
    const meaning = page.locator('.practice-field.meaning');
    await meaning.waitFor();
    assert.equal(await meaning.locator('.practice-label').innerText(), 'Значение');
    assert.equal(await meaning.locator('.practice-value').innerText(), 'Yesterday I went home.');
    const field = page.locator('textarea.answer-field');
    assert.ok((await field.boundingBox()).height >= 60, 'the answer area has room for a sentence');
    assert.equal(await page.locator('button.practice-close svg').count(), 1);
  });

  test('a teaching note shows its example and translation, and an empty original of a correct answer says nothing was entered', async () => {
    await mount({
      ...teachingFeedback,
      lastResult: { isCorrect: true, correctAnswer: 'Ich bin gestern nach Hause gegangen', grade: 5 },
      lastUserAnswer: 'Ich bin gestern nach Hause gegangen',
      feedbackErrors: [
        ...teachingFeedback.feedbackErrors,
        { original: '', fixed: 'gestern', category: 'grammar', explanation: 'The time comes early.' },
      ],
    });
    const changes = page.locator('.practice-change');
    await changes.first().waitFor();
    assert.equal(await changes.count(), 2);
    assert.equal(await changes.nth(0).locator('.example-text').innerText(), 'Wir sind nach Berlin gefahren.');
    assert.equal(await changes.nth(0).locator('.example-translation').innerText(), 'We drove to Berlin.');
    assert.equal(await changes.nth(1).locator('.change-from').innerText(), 'Nothing was entered.');
  });

  test('a check without a key says so and offers Settings', async () => {
    await mount({
      ...base,
      checkFailed: true,
      checkFailedCredentials: 'No API key configured. Set it in Settings.',
      userAnswer: 'Ich ging',
    });
    const alert = page.locator('.practice-alert');
    await alert.waitFor();
    assert.match(await alert.innerText(), /No API key configured/);
    assert.doesNotMatch(await alert.innerText(), /couldn't be checked/);
    await alert.getByRole('button', { name: 'Open Settings' }).click();
    await page.waitForFunction(() =>
      window.__galleryCalls.some((c) => c.cmd === 'plugin:event|emit' && JSON.stringify(c.args).includes('settings')),
    );
  });

  test('a check that failed for the network stays open with Check again and Skip', async () => {
    await mount({ ...base, checkFailed: true, checkFailedOffline: true, checkCanRetry: true, userAnswer: 'Ich ging' });
    const field = page.locator('.answer-field');
    await field.waitFor();
    assert.equal(await field.isDisabled(), false);
    await field.fill('Ich bin gegangen');
    await page.getByRole('button', { name: 'Check again' }).click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'practice_submit'));
    assert.deepEqual(await calls('practice_submit'), [{ answer: 'Ich bin gegangen' }]);
    await page.getByRole('button', { name: 'Skip' }).click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'practice_skip_failed_check'));
    assert.equal(await page.getByRole('button', { name: 'End practice' }).count(), 0);
  });

  test('Check again with the model down shows that it ran, and then when it was last tried', async () => {
    await mount({ ...base, checkFailed: true, checkFailedOffline: true, checkCanRetry: true, userAnswer: 'Ich ging' });
    const again = page.locator('.check-again');
    await again.waitFor();
    assert.equal(await page.locator('.practice-alert .last-tried').count(), 0);
    await again.click();
    // The core answered with the same failure at once: the button says the check runs.
    assert.equal(await again.textContent(), 'Checking your answer…');
    assert.equal(await again.isDisabled(), true);
    await page.locator('.practice-alert .last-tried').waitFor();
    assert.match(await page.locator('.practice-alert .last-tried').textContent(), /^ Last tried at \d\d:\d\d:\d\d/);
    assert.equal(await again.textContent(), 'Check again');
    assert.equal(await again.isDisabled(), false);
    assert.equal((await calls('practice_submit')).length, 1);
  });

  test('Next names the exercise whose feedback it leaves', async () => {
    await mount({ ...feedback, currentIndex: 2 });
    await page.locator('button.next').waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.locator('button.next').click();
    await page.waitForFunction(() => window.__galleryCalls.filter((c) => c.cmd === 'practice_next').length === 3);
    assert.deepEqual(await calls('practice_next'), [{ index: 2 }, { index: 2 }, { index: 2 }]);
  });

  test('"I know this" waits while the judge runs', async () => {
    await mount({ ...base, judgePending: true });
    const button = page.getByRole('button', { name: 'I know this' });
    await button.waitFor();
    assert.equal(await button.isDisabled(), true);
  });

  test('Enter submits an empty word order while Check stays disabled', async () => {
    await mount({
      ...base,
      current: exercise({ type: 'word_order', prompt: 'bin / Ich / gegangen' }),
      availableWords: ['bin', 'Ich', 'gegangen'],
    });
    const check = page.locator('button.check');
    await check.waitFor();
    assert.equal(await check.isDisabled(), true);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'practice_submit'));
    assert.deepEqual(await calls('practice_submit'), [{ answer: '' }]);
  });

  test('Space types in the answer field and goes on in feedback', async () => {
    await mount(base);
    const field = page.locator('.answer-field');
    await field.waitFor();
    await field.click();
    await page.keyboard.type('Ich bin');
    assert.equal(await field.inputValue(), 'Ich bin');
    assert.deepEqual(await calls('practice_next'), []);

    // Space pressed in the very frame the feedback appears, before any effect of
    // that render has run, still goes on.
    await page.evaluate(async (s) => {
      window.__publish('practiceSession', s);
      while (!document.querySelector('[data-phase="feedback"]')) await Promise.resolve();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    }, feedback);
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'practice_next'));
  });

  test('a two-word gap answer shows the one-word hint and can still be submitted', async () => {
    await mount({ ...base, current: exercise({ type: 'fill_gap', prompt: 'Ich [___] gestern', correctAnswer: 'bin' }) });
    const field = page.locator('.answer-field');
    await field.waitFor();
    await field.fill('bin ich');
    await page.locator('.hint', { hasText: 'Only one word expected' }).waitFor();
    await page.locator('button.check').click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'practice_submit'));
    assert.deepEqual(await calls('practice_submit'), [{ answer: 'bin ich' }]);
  });
});
