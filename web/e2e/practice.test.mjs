// The Practice view in Chromium, against a stand-in bridge that publishes the
// session's snapshots as the core would and records every command the view sends.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { artifactPath, useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'practice.html'));
  await page.waitForFunction(() => typeof window.__mountPractice === 'function');
  await page.evaluate(() => {
    window.__galleryAnswers.practice_open = () => null;
    window.__galleryAnswers.practice_close = () => null;
    for (const c of ['practice_submit', 'practice_next', 'practice_set_answer', 'practice_toggle_word']) {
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

describe('practice view', () => {
  test('each phase has its screen, in English and in Russian', async () => {
    const phases = {
      loading: { ...base, phase: 'loading', hasActiveSession: false },
      empty_no_data: { ...base, phase: 'empty_no_data', hasActiveSession: false },
      empty_all_done: { ...base, phase: 'empty_all_done', hasActiveSession: false },
      exercise: base,
      checking: { ...base, phase: 'checking', lastExercise: exercise() },
      feedback,
      finalizing: { ...base, phase: 'finalizing', hasActiveSession: false, isFinalizing: true },
      summary: { ...base, phase: 'summary', hasActiveSession: false, summary: { ...base.summary, correct: 2, graded: 3, wrong: 1 } },
    };
    for (const language of ['en', 'ru']) {
      for (const [phase, state] of Object.entries(phases)) {
        await page.goto(gallery.server.url.replace('index.html', 'practice.html'));
        await page.waitForFunction(() => typeof window.__mountPractice === 'function');
        await mount(state, language);
        await page.locator(`[data-phase="${phase}"]`).waitFor();
        await page.screenshot({ path: artifactPath(`practice-${phase}-${language}.png`) });
      }
    }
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
