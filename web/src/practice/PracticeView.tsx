import { useEffect, useRef, useState } from 'preact/hooks';
import { seams } from '../app/seams';
import { navigateMain } from '../ask/navigateMain';
import { useT } from '../i18n/format';
import { invoke } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { useStore } from '../shell/store';
import { Button } from '../ui';

// The Practice page renders the core's practice session and sends the learner's
// intents back; it keeps only the keyboard, the one-word hint of fill-the-gap, the
// category label and the focus.

interface ExerciseView {
  type: string;
  prompt: string;
  correctAnswer: string;
  translation: string | null;
  example: string | null;
  exampleTranslation: string | null;
  promptLabel: string | null;
  answerLabel: string | null;
  category: string | null;
}

interface DiffToken {
  text: string;
  highlighted: boolean;
}

interface WordDiffView {
  kind: 'diverged' | 'diff';
  userText?: string;
  correctText?: string;
  userTokens?: DiffToken[];
  correctTokens?: DiffToken[];
}

interface Change {
  original: string;
  fixed: string;
  category?: string;
  explanation: string;
}

interface Candidate {
  key: string;
  original: string;
  fixed: string;
  explanation: string;
  learnerContext: string;
  correctedContext: string;
  count: number;
  saveState: string;
}

export interface PracticeSnapshot {
  phase: string | null;
  currentIndex: number;
  total: number;
  current: ExerciseView | null;
  summary: {
    correct: number;
    wrong: number;
    graded: number;
    unverified: number;
    remembered: number;
    notRemembered: number;
  };
  error: string | null;
  generationFailureKind: string | null;
  creditNotice: string | null;
  authError: boolean;
  hasActiveSession: boolean;
  isFinalizing: boolean;
  userAnswer: string;
  selectedWords: string[];
  availableWords: string[];
  lastResult: { isCorrect: boolean; correctAnswer: string; grade: number } | null;
  lastExercise: ExerciseView | null;
  lastUserAnswer: string;
  checkFailed: boolean;
  checkFailedOffline: boolean;
  journalError: boolean;
  gradeWriteSaving: boolean;
  pendingConfirmedGrade: boolean;
  cardRevealed: boolean;
  cardChoice: boolean | null;
  cardGradeCommitted: boolean;
  cardSaving: boolean;
  feedbackErrors: Change[];
  judgeAdvice: Change[];
  teachingState: string;
  hasMissingFeedback: boolean;
  answerDiff: WordDiffView | null;
  promptDiff: WordDiffView | null;
  mistakeCandidates: Candidate[];
  failedMistakeCandidates: Candidate[];
  savedMistakeCandidateCount: number;
  unsavedMistakeCandidateCount: number;
}

function send(command: string, args?: Record<string, unknown>): void {
  invoke(command, args).catch((error) => {
    getLogger().child('practice').warn(`${command} failed`, { error: String(error) });
  });
}

/** The one-word hint: more than one whitespace-separated word was typed. */
export function moreThanOneWord(text: string): boolean {
  return text.trim().split(/\s+/).filter(Boolean).length > 1;
}

function Diff({ tokens }: { tokens: DiffToken[] }) {
  return (
    <span class="word-diff">
      {tokens.map((token, i) => (
        <span key={i} class={token.highlighted ? 'diff-mark' : undefined}>
          {token.text}{' '}
        </span>
      ))}
    </span>
  );
}

function Heading({ exercise }: { exercise: ExerciseView }) {
  const t = useT();
  return (
    <div class="practice-heading">
      <h2>{t(`practice.exercise.${exercise.type}`)}</h2>
      {exercise.category && <span class="badge cat">{t(`categories.${exercise.category}`)}</span>}
    </div>
  );
}

function Prompt({ exercise }: { exercise: ExerciseView }) {
  const t = useT();
  const showsMeaning = ['fix', 'fill_gap', 'word_order'].includes(exercise.type) && exercise.translation;
  return (
    <div class="practice-prompt">
      <p class="prompt-text">{exercise.prompt}</p>
      {showsMeaning && (
        <p class="meaning">
          {t('practice.translationLabel')} {exercise.translation}
        </p>
      )}
    </div>
  );
}

function Progress({ value, total, label }: { value: number; total: number; label?: string }) {
  const percent = total > 0 ? Math.round((value / total) * 100) : 0;
  return (
    <div class="practice-progress">
      <div class="bar">
        <div class="fill" style={{ width: `${percent}%` }} />
      </div>
      {label && <span class="count">{label}</span>}
    </div>
  );
}

function ExerciseScreen({ s, nextRef }: { s: PracticeSnapshot; nextRef: { current: HTMLElement | null } }) {
  const t = useT();
  const exercise = s.current!;
  const [draft, setDraft] = useState(s.userAnswer);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => setDraft(s.userAnswer), [s.currentIndex, s.phase]);
  useEffect(() => field.current?.focus(), [s.currentIndex]);
  const blocked = s.gradeWriteSaving || s.pendingConfirmedGrade;
  const isCard = exercise.type === 'word_card';
  const isOrder = exercise.type === 'word_order';
  const answer = isOrder ? s.userAnswer : draft;
  const submit = () => {
    send('practice_submit', { answer });
    requestAnimationFrame(() => nextRef.current?.focus());
  };
  return (
    <section class="practice-exercise" data-phase="exercise">
      <Progress value={s.currentIndex} total={s.total} label={`${s.currentIndex + 1} / ${s.total}`} />
      {s.journalError && (
        <div class="alert" role="alert">
          {t('practice.storageWriteFailed')}
          {s.pendingConfirmedGrade && (
            <Button disabled={s.gradeWriteSaving} onclick={() => send('practice_retry_grade_write')}>
              {t('practice.retryGradeSave')}
            </Button>
          )}
        </div>
      )}
      <Heading exercise={exercise} />
      {isCard ? (
        <div class="word-card">
          <div class="card-face">
            {exercise.promptLabel !== 'word' && <span class="label">{t('practice.cardTranslation')}</span>}
            <p>{exercise.prompt}</p>
          </div>
          {s.cardRevealed && (
            <div class="card-face back">
              {exercise.answerLabel !== 'word' && <span class="label">{t('practice.cardTranslation')}</span>}
              <p>{exercise.correctAnswer}</p>
              {exercise.example && <p class="example">{exercise.example}</p>}
              {exercise.example && exercise.exampleTranslation && (
                <p class="example">
                  {t('practice.cardExampleTranslation')} {exercise.exampleTranslation}
                </p>
              )}
            </div>
          )}
          <div class="actions">
            {s.cardChoice === null ? (
              !s.cardRevealed ? (
                <Button variant="primary" onclick={() => send('practice_reveal_card')}>
                  {t('practice.cardReveal')}
                </Button>
              ) : (
                <>
                  <Button onclick={() => send('practice_grade_card', { remembered: false })}>
                    {t('practice.cardForgot')}
                  </Button>
                  <Button variant="primary" onclick={() => send('practice_grade_card', { remembered: true })}>
                    {t('practice.cardKnew')}
                  </Button>
                </>
              )
            ) : s.cardGradeCommitted ? null : s.cardSaving ? (
              <span>{t('practice.cardSaving')}</span>
            ) : (
              <Button onclick={() => send('practice_grade_card', { remembered: s.cardChoice })}>
                {t('practice.retryCardSave')}
              </Button>
            )}
          </div>
        </div>
      ) : (
        <>
          <Prompt exercise={exercise} />
          {isOrder ? (
            <div class="word-order">
              {s.availableWords.map((word, index) => {
                const selected = s.selectedWords.includes(`${index}:${word}`);
                return (
                  <button
                    key={index}
                    type="button"
                    class={`token${selected ? ' selected' : ''}`}
                    disabled={s.checkFailed}
                    onClick={() => send('practice_toggle_word', { word, index })}
                  >
                    {word}
                  </button>
                );
              })}
              {s.selectedWords.length > 0 && <p class="preview">{s.userAnswer}</p>}
            </div>
          ) : (
            <>
              <input
                ref={field}
                class="answer-field"
                value={draft}
                disabled={s.checkFailed}
                autocomplete="off"
                autocorrect="off"
                autocapitalize="off"
                spellcheck={false}
                placeholder={t(exercise.type === 'fill_gap' ? 'practice.placeholderFillGap' : 'practice.placeholderAnswer')}
                onInput={(event) => {
                  const value = (event.target as HTMLInputElement).value;
                  setDraft(value);
                  send('practice_set_answer', { answer: value });
                }}
              />
              {exercise.type === 'fill_gap' && (
                <p class="hint">{t(moreThanOneWord(draft) ? 'practice.oneWordExpected' : 'practice.fillGapInstruction')}</p>
              )}
            </>
          )}
          {s.checkFailed ? (
            <div class="alert" role="alert">
              {t(s.checkFailedOffline ? 'practice.checkFailedOffline' : 'practice.checkFailed')}
              <Button onclick={() => send('practice_end_early')}>{t('practice.endPractice')}</Button>
            </div>
          ) : (
            <div class="actions">
              <Button disabled={blocked} onclick={() => send('practice_suspend')}>
                {t('practice.iKnowThis')}
              </Button>
              {(exercise.type === 'fill_gap' || exercise.type === 'fix') && (
                <Button disabled={blocked} onclick={() => send('practice_dont_know')}>
                  {t('practice.dontKnow')}
                </Button>
              )}
              <Button variant="primary" class="check" disabled={blocked || answer.trim() === ''} onclick={submit}>
                {t('practice.check')}
              </Button>
            </div>
          )}
        </>
      )}
    </section>
  );
}

function FeedbackScreen({ s, nextRef }: { s: PracticeSnapshot; nextRef: { current: HTMLElement | null } }) {
  const t = useT();
  const exercise = s.lastExercise!;
  const result = s.lastResult!;
  const blank = s.lastUserAnswer.trim() === '';
  const last = s.currentIndex + 1 >= s.total;
  return (
    <section class="practice-feedback" data-phase="feedback">
      <Progress value={s.currentIndex + 1} total={s.total} />
      {s.journalError && (
        <div class="alert" role="alert">
          {t('practice.storageWriteFailed')}
        </div>
      )}
      <Heading exercise={exercise} />
      <Prompt exercise={exercise} />
      <p class="status">
        {t(result.isCorrect ? 'practice.statusCorrect' : blank ? 'practice.statusNotAnswered' : 'practice.statusNeedsCorrection')}
      </p>
      {result.isCorrect ? (
        <p class="row correct">✓ {s.lastUserAnswer}</p>
      ) : (
        <>
          <p class="row wrong">
            {blank ? '—' : '×'} {t(blank ? 'practice.choseDontKnow' : 'practice.yourAnswer')}{' '}
            {s.answerDiff?.kind === 'diff' ? <Diff tokens={s.answerDiff.userTokens ?? []} /> : s.lastUserAnswer}
          </p>
          <p class="row correct">
            ✓ {t('practice.correctAnswer')}{' '}
            {s.answerDiff?.kind === 'diff' ? <Diff tokens={s.answerDiff.correctTokens ?? []} /> : result.correctAnswer}
          </p>
        </>
      )}
      {result.isCorrect && exercise.type === 'fix' && s.promptDiff?.kind === 'diff' && (
        <div class="original-correction">
          <span class="label">{t('practice.originalCorrection')}</span>
          <p>
            {t('practice.originalPrompt')} <Diff tokens={s.promptDiff.userTokens ?? []} />
          </p>
          <p>
            {t('practice.suggestedCorrection')} <Diff tokens={s.promptDiff.correctTokens ?? []} />
          </p>
        </div>
      )}
      {s.feedbackErrors.map((error, i) => (
        <div key={i} class="change">
          <span>{error.original || t(blank && !result.isCorrect ? 'practice.nothingEntered' : 'practice.missingText')}</span> →{' '}
          <span>{error.fixed}</span>
          {error.category && <span class="badge cat">{t(`categories.${error.category}`)}</span>}
          <p>{error.explanation}</p>
        </div>
      ))}
      {s.hasMissingFeedback && s.teachingState === 'loading' && <p class="loading">{t('practice.explanationLoading')}</p>}
      {s.hasMissingFeedback && s.teachingState === 'error' && <p>{t('practice.explanationUnavailable')}</p>}
      {s.judgeAdvice.length > 0 && (
        <div class="advice">
          <h3>{t('practice.advice')}</h3>
          {s.judgeAdvice.map((item, i) => (
            <p key={i}>
              {item.original} → {item.fixed}: {item.explanation}
            </p>
          ))}
        </div>
      )}
      <button ref={nextRef as any} type="button" class="btn primary md next" onClick={() => send('practice_next')}>
        {t(last ? 'practice.seeResults' : 'practice.next')}
      </button>
    </section>
  );
}

function SummaryScreen({ s }: { s: PracticeSnapshot }) {
  const t = useT();
  const { correct, wrong, graded, unverified, remembered, notRemembered } = s.summary;
  const cards = remembered + notRemembered;
  const lines: string[] = [];
  if (graded > 0 || unverified > 0 || cards === 0) {
    if (graded > 0 && wrong === 0) {
      lines.push(graded === 1 ? t('practice.summarySingleCorrect') : t('practice.summaryAllCorrect', { graded }));
    } else if (graded > 0) {
      lines.push(t('practice.checkedResult', { correct, graded }));
    } else if (unverified > 0) {
      lines.push(t('practice.summaryNoScoreCheckFailed', { count: unverified }));
    } else {
      lines.push(t('practice.summaryNoAnswers'));
    }
  }
  if (wrong > 0) lines.push(t('practice.summaryNextStep'));
  if (cards > 0) {
    if (remembered === 1 && notRemembered === 0) lines.push(t('practice.summaryCardRemembered'));
    else if (remembered === 0 && notRemembered === 1) lines.push(t('practice.summaryCardNotRemembered'));
    else if (notRemembered === 0) lines.push(t('practice.summaryCardsAllRemembered'));
    else if (remembered === 0) lines.push(t('practice.summaryCardsNoneRemembered', { count: notRemembered }));
    else lines.push(t('practice.summaryCardResult', { remembered, count: cards }));
  }
  if (unverified > 0 && graded > 0) lines.push(t('practice.summaryCheckFailed', { count: unverified }));
  return (
    <section class="practice-summary" data-phase="summary">
      <h2>{t('practice.summaryTitle')}</h2>
      {lines.map((line, i) => (
        <p key={i}>{line}</p>
      ))}
      {s.mistakeCandidates.length > 0 && (
        <div class="mistakes">
          <h3>{t('practice.newMistakesTitle', { count: s.mistakeCandidates.length })}</h3>
          <p>{t('practice.newMistakesText')}</p>
          <p>
            {s.unsavedMistakeCandidateCount > 0
              ? t('practice.mistakeSaveSummary', {
                  saved: s.savedMistakeCandidateCount,
                  unsaved: s.unsavedMistakeCandidateCount,
                })
              : t('practice.mistakeSaveSummarySaved', { saved: s.savedMistakeCandidateCount })}
          </p>
          {s.mistakeCandidates.map((c) => (
            <div key={c.key} class="candidate">
              <span class="label">{t('practice.learningUnit')}</span> {c.original} → {c.fixed}
              {c.count > 1 ? ` ×${c.count}` : ''}
              <p>
                {t('practice.learnerSentence')} {c.learnerContext}
              </p>
              <p>
                {t('practice.correctedSentence')} {c.correctedContext}
              </p>
              <p>{c.explanation}</p>
              {c.saveState === 'saved' ? (
                <p>
                  {t('practice.savedMistake')} {t('practice.savedMistakeText')}
                </p>
              ) : c.saveState === 'error' ? (
                <p>
                  {t('practice.saveMistakeError')}{' '}
                  <Button onclick={() => send('practice_retry_mistake', { key: c.key })}>{t('practice.retryMistake')}</Button>
                </p>
              ) : (
                <p>{t('practice.savingMistake')}</p>
              )}
            </div>
          ))}
        </div>
      )}
      <Button variant="primary" onclick={() => send('practice_again')}>
        {t('practice.practiceAgain')}
      </Button>
    </section>
  );
}

export function PracticeView({ launch }: { launch?: unknown }) {
  const t = useT();
  const s = useStore<PracticeSnapshot>('practiceSession');
  const profiles = seams.useProfiles();
  const seenProfile = useRef<number | null | undefined>(undefined);
  const nextRef = useRef<HTMLElement | null>(null);

  useEffect(() => {
    send('practice_open', launch === undefined ? {} : { launch });
    return () => send('practice_close');
  }, []);

  useEffect(() => {
    if (seenProfile.current !== undefined && seenProfile.current !== profiles.id) send('practice_profile_changed');
    seenProfile.current = profiles.id;
  }, [profiles.id]);

  // The listener reads the snapshot of the last render, not of the last effect:
  // effects run a frame after the screen changes, and a key pressed in that frame
  // (Space right after the feedback appears) must meet the screen it sees.
  const latest = useRef(s);
  latest.current = s;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const s = latest.current;
      if (!s) return;
      if (s.phase === 'exercise' && s.current?.type === 'word_card') return;
      if (s.phase === 'exercise' && event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        const field = document.querySelector<HTMLInputElement>('.answer-field');
        const answer = s.current?.type === 'word_order' ? s.userAnswer : (field?.value ?? s.userAnswer);
        send('practice_submit', { answer });
        requestAnimationFrame(() => nextRef.current?.focus());
      } else if (s.phase === 'feedback' && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        send('practice_next');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (!s) return <main class="practice" data-tauri-drag-region />;
  const compact = s.hasActiveSession || s.isFinalizing;
  let body;
  if (s.error) {
    body = (
      <div class={`error-box${s.authError ? ' auth-error' : ''}`} role="alert">
        <p>{s.error}</p>
        {s.authError ? (
          <Button onclick={() => void navigateMain('settings')}>{t('practice.openSettings')}</Button>
        ) : s.generationFailureKind === 'credits' ? (
          <>
            <Button onclick={() => send('practice_open_checkout')}>{t('settings.buyCredits')}</Button>
            <Button onclick={() => send('practice_retry_init')}>{t('practice.tryAgain')}</Button>
          </>
        ) : (
          <Button onclick={() => send('practice_retry_init')}>{t('practice.tryAgain')}</Button>
        )}
      </div>
    );
  } else if (s.phase === 'loading') {
    body = (
      <div class="practice-loading" data-phase="loading">
        <span class="spinner" />
        <p>{t('practice.loadingExercises')}</p>
        <Button onclick={() => send('practice_return_from_preparation')}>{t('practice.returnToChat')}</Button>
      </div>
    );
  } else if (s.phase === 'finalizing') {
    body = (
      <div class="practice-loading" data-phase="finalizing">
        <span class="spinner" />
        <p>{t('practice.finishingSession')}</p>
      </div>
    );
  } else if (s.phase === 'empty_no_data') {
    body = (
      <div class="practice-empty" data-phase="empty_no_data">
        <span class="icon">💬</span>
        <h2>{t('practice.readyTitle')}</h2>
        <p>{t('practice.readyText')}</p>
        <Button variant="primary" onclick={() => send('practice_open_ask')}>
          {t('practice.openAsk')}
        </Button>
      </div>
    );
  } else if (s.phase === 'empty_all_done') {
    body = (
      <div class="practice-empty" data-phase="empty_all_done">
        <span class="icon">✨</span>
        <h2>{t('practice.allDoneTitle')}</h2>
        <p>{t('practice.allDoneText')}</p>
        <Button variant="primary" onclick={() => send('practice_generate_more')}>
          {t('practice.generateMore')}
        </Button>
      </div>
    );
  } else if (s.phase === 'exercise' && s.current) {
    body = <ExerciseScreen s={s} nextRef={nextRef} />;
  } else if (s.phase === 'checking' && s.lastExercise) {
    body = (
      <section class="practice-checking" data-phase="checking">
        <Progress value={s.currentIndex} total={s.total} label={`${s.currentIndex + 1} / ${s.total}`} />
        <Heading exercise={s.lastExercise} />
        <Prompt exercise={s.lastExercise} />
        <p class="dots">
          <span>.</span>
          <span>.</span>
          <span>.</span> {t('practice.checkingAnswer')}
        </p>
      </section>
    );
  } else if (s.phase === 'feedback' && s.lastResult && s.lastExercise) {
    body = <FeedbackScreen s={s} nextRef={nextRef} />;
  } else if (s.phase === 'summary') {
    body = <SummaryScreen s={s} />;
  }
  return (
    <main class={`practice${compact ? ' compact-practice-session' : ''}`} data-tauri-drag-region>
      <header class="practice-header">
        <h1>{t('nav.practice')}</h1>
        {s.hasActiveSession && (
          <button
            type="button"
            class="close"
            aria-label={t('practice.endSession')}
            disabled={s.gradeWriteSaving || s.pendingConfirmedGrade}
            onClick={() => send('practice_end_early')}
          >
            ×
          </button>
        )}
      </header>
      {s.creditNotice && <div class="notice">{t(s.creditNotice === 'zero' ? 'practice.creditsZero' : 'practice.creditsUnavailable')}</div>}
      {s.phase !== 'summary' && s.failedMistakeCandidates.length > 0 && (
        <div class="alert" role="alert">
          {t('practice.pendingMistakeSaves')}
          {s.failedMistakeCandidates.map((c) => (
            <Button key={c.key} onclick={() => send('practice_retry_mistake', { key: c.key })}>
              {t('practice.retryMistake')}
            </Button>
          ))}
        </div>
      )}
      {body}
    </main>
  );
}
