import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { seams } from '../app/seams';
import { navigateMain } from '../ask/navigateMain';
import { useT } from '../i18n/format';
import { invoke } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { useStore } from '../shell/store';
import { Button, CloseIcon, TextArea, TextInput, WholeAffixes } from '../ui';
import { tryTimeText, useRetry } from '../ui/retry';
import './practice.css';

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
  example?: string | null;
  exampleTranslation?: string | null;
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
  /** The missing credential's text when a check failed for want of it. */
  checkFailedCredentials?: string | null;
  /** The failed check can be asked again (network, service or model access): the field stays open. */
  checkCanRetry?: boolean;
  judgePending?: boolean;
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
  /** Answers of earlier sessions being judged again now, and those still waiting for a check. */
  recheck?: { checking: number; waiting: number };
}

function send(command: string, args?: Record<string, unknown>): void {
  invoke(command, args).catch((error) => {
    getLogger().child('practice').warn(`${command} failed`, { error: String(error) });
  });
}

/** What an empty original of a change reads: a blank answer shows that nothing was entered. */
export function missingAnswerKey(answer: string): string {
  return answer.trim() === '' ? 'practice.nothingEntered' : 'practice.missingText';
}

/** The one-word hint: more than one whitespace-separated word was typed. */
export function moreThanOneWord(text: string): boolean {
  return text.trim().split(/\s+/).filter(Boolean).length > 1;
}

function Diff({ tokens }: { tokens: DiffToken[] }) {
  return (
    <span class="word-diff">
      {tokens.map((token, i) => (
        <span key={i}>
          <span class={token.highlighted ? 'diff-mark' : undefined}>{token.text}</span>{' '}
        </span>
      ))}
    </span>
  );
}

/** A label over its value, so the two never run together. */
function Field({ label, children, class: extra = '' }: { label: string; children: ComponentChildren; class?: string }) {
  return (
    <div class={`practice-field ${extra}`.trim()}>
      <span class="practice-label">{label}</span>
      <div class="practice-value">{children}</div>
    </div>
  );
}

function Heading({ exercise }: { exercise: ExerciseView }) {
  const t = useT();
  return (
    <div class="practice-heading">
      <h2>{t(`practice.exercise.${exercise.type}`)}</h2>
      {exercise.category && (
        <span class={`badge practice-badge ${exercise.category}`}>{t(`categories.${exercise.category}`)}</span>
      )}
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
        <Field label={t('practice.translationLabel')} class="meaning">
          {exercise.translation}
        </Field>
      )}
    </div>
  );
}

function Progress({ value, total, label }: { value: number; total: number; label?: string }) {
  const t = useT();
  const percent = total > 0 ? Math.round((value / total) * 100) : 0;
  return (
    <div class="practice-progress">
      <div class="bar" role="progressbar" aria-label={t('practice.progressLabel')} aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
        <div class="fill" style={{ width: `${percent}%` }} />
      </div>
      {label && <span class="count">{label}</span>}
    </div>
  );
}

function WordCard({ s }: { s: PracticeSnapshot }) {
  const t = useT();
  const exercise = s.current!;
  return (
    <div class="word-card">
      <div class="card-face">
        {exercise.promptLabel !== 'word' && <span class="practice-label">{t('practice.cardTranslation')}</span>}
        <p class="card-word">{exercise.prompt}</p>
      </div>
      {s.cardRevealed && (
        <div class="card-face back">
          {exercise.answerLabel !== 'word' && <span class="practice-label">{t('practice.cardTranslation')}</span>}
          <p class="card-word">{exercise.correctAnswer}</p>
          {exercise.example && <p class="card-example">{exercise.example}</p>}
          {exercise.example && exercise.exampleTranslation && (
            <p class="card-example-translation">
              <span class="practice-label">{t('practice.cardExampleTranslation')}</span> {exercise.exampleTranslation}
            </p>
          )}
        </div>
      )}
      <div class="practice-actions">
        {s.cardChoice === null ? (
          !s.cardRevealed ? (
            <Button variant="primary" onclick={() => send('practice_reveal_card')}>
              {t('practice.cardReveal')}
            </Button>
          ) : (
            <>
              <Button onclick={() => send('practice_grade_card', { remembered: false })}>{t('practice.cardForgot')}</Button>
              <Button variant="primary" onclick={() => send('practice_grade_card', { remembered: true })}>
                {t('practice.cardKnew')}
              </Button>
            </>
          )
        ) : s.cardGradeCommitted ? null : s.cardSaving ? (
          <span class="card-saving">{t('practice.cardSaving')}</span>
        ) : (
          <Button onclick={() => send('practice_grade_card', { remembered: s.cardChoice })}>{t('practice.retryCardSave')}</Button>
        )}
      </div>
    </div>
  );
}

function CheckFailed({ s, onCheckAgain, canCheck }: { s: PracticeSnapshot; onCheckAgain: () => void; canCheck: boolean }) {
  const t = useT();
  // A check that fails again at once (the model down) still shows that it ran, and then when.
  const retry = useRetry('practice-check', `${s.currentIndex}:${s.current?.prompt ?? ''}`);
  const text = s.checkFailedCredentials
    ? s.checkFailedCredentials
    : t(s.checkFailedOffline ? 'practice.checkFailedOffline' : 'practice.checkFailed');
  return (
    <div class="practice-alert" role="alert">
      <p>
        {text}
        {retry.lastTriedAt !== null && !retry.running && (
          <span class="last-tried"> {t('common.lastTried', { time: tryTimeText(retry.lastTriedAt) })}</span>
        )}
      </p>
      {s.checkFailedCredentials && (
        <Button variant={s.checkCanRetry ? undefined : 'primary'} onclick={() => void navigateMain('settings')}>
          {t('practice.openSettings')}
        </Button>
      )}
      {s.checkCanRetry ? (
        <>
          <Button onclick={() => send('practice_skip_failed_check')}>{t('practice.skipExercise')}</Button>
          <Button
            variant="primary"
            class="check-again"
            disabled={!canCheck || retry.running}
            onclick={() => {
              retry.start();
              onCheckAgain();
            }}
          >
            {retry.running ? t('practice.checkingAnswer') : t('practice.checkAgain')}
          </Button>
        </>
      ) : (
        <Button onclick={() => send('practice_end_early')}>{t('practice.endPractice')}</Button>
      )}
    </div>
  );
}

function ExerciseScreen({ s, nextRef }: { s: PracticeSnapshot; nextRef: { current: HTMLElement | null } }) {
  const t = useT();
  const exercise = s.current!;
  const [draft, setDraft] = useState(s.userAnswer);
  useEffect(() => setDraft(s.userAnswer), [s.currentIndex, s.phase]);
  const blocked = s.gradeWriteSaving || s.pendingConfirmedGrade;
  // A failed check that can be asked again leaves the answer open to change.
  const locked = s.checkFailed && !s.checkCanRetry;
  const isCard = exercise.type === 'word_card';
  const isOrder = exercise.type === 'word_order';
  const isGap = exercise.type === 'fill_gap';
  const answer = isOrder ? s.userAnswer : draft;
  const submit = () => {
    send('practice_submit', { answer });
    requestAnimationFrame(() => nextRef.current?.focus());
  };
  const typed = (value: string) => {
    setDraft(value);
    send('practice_set_answer', { answer: value });
  };
  const fieldProps = {
    // A new exercise is a new field, focused when shown.
    key: s.currentIndex,
    class: 'answer-field practice-answer',
    value: draft,
    disabled: locked,
    autofocus: true,
    autocomplete: 'off',
    autocorrect: 'off',
    autocapitalize: 'off' as const,
    spellcheck: false,
    placeholder: t(isGap ? 'practice.placeholderFillGap' : 'practice.placeholderAnswer'),
    onValueChange: typed,
  };
  return (
    <section class="practice-card practice-exercise" data-phase="exercise">
      <Progress value={s.currentIndex} total={s.total} label={`${s.currentIndex + 1} / ${s.total}`} />
      {s.journalError && (
        <div class="practice-alert" role="alert">
          <p>{t('practice.storageWriteFailed')}</p>
          {s.pendingConfirmedGrade && (
            <Button disabled={s.gradeWriteSaving} onclick={() => send('practice_retry_grade_write')}>
              {t('practice.retryGradeSave')}
            </Button>
          )}
        </div>
      )}
      <Heading exercise={exercise} />
      {isCard ? (
        <WordCard s={s} />
      ) : (
        <>
          <Prompt exercise={exercise} />
          {isOrder ? (
            <div class="word-order">
              <div class="word-chips">
                {s.availableWords.map((word, index) => {
                  const selected = s.selectedWords.includes(`${index}:${word}`);
                  return (
                    <button
                      key={index}
                      type="button"
                      class={`word-chip token${selected ? ' selected' : ''}`}
                      aria-pressed={selected}
                      disabled={locked}
                      onClick={() => send('practice_toggle_word', { word, index })}
                    >
                      {word}
                    </button>
                  );
                })}
              </div>
              {s.selectedWords.length > 0 && <p class="word-preview preview">{s.userAnswer}</p>}
            </div>
          ) : isGap ? (
            <>
              <TextInput {...fieldProps} class="answer-field" />
              <p class={`practice-hint hint${moreThanOneWord(draft) ? ' warn' : ''}`}>
                {t(moreThanOneWord(draft) ? 'practice.oneWordExpected' : 'practice.fillGapInstruction')}
              </p>
            </>
          ) : (
            <TextArea {...fieldProps} />
          )}
          {s.checkFailed ? (
            <CheckFailed s={s} onCheckAgain={submit} canCheck={!blocked && (isOrder || answer.trim() !== '')} />
          ) : (
            <div class="practice-actions">
              <Button variant="ghost" disabled={blocked || s.judgePending} onclick={() => send('practice_suspend')}>
                {t('practice.iKnowThis')}
              </Button>
              <span class="spacer" />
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

function ChangeItem({ change, missing }: { change: Change; missing: string }) {
  const t = useT();
  return (
    <div class="practice-change">
      <div class="change-pair">
        <span class={`change-from${change.original ? '' : ' missing'}`}>{change.original || t(missing)}</span>
        <span class="change-arrow" aria-hidden="true">
          →
        </span>
        <span class="change-to">{change.fixed}</span>
        {change.category && (
          <span class={`badge practice-badge ${change.category}`}>{t(`categories.${change.category}`)}</span>
        )}
      </div>
      <p class="change-explanation">
        <WholeAffixes text={change.explanation} />
      </p>
      {change.example && change.exampleTranslation && (
        <div class="change-example">
          <p class="example-text">{change.example}</p>
          <p class="example-translation">{change.exampleTranslation}</p>
        </div>
      )}
    </div>
  );
}

function FeedbackScreen({ s, nextRef }: { s: PracticeSnapshot; nextRef: { current: HTMLElement | null } }) {
  const t = useT();
  const exercise = s.lastExercise!;
  const result = s.lastResult!;
  const blank = s.lastUserAnswer.trim() === '';
  const last = s.currentIndex + 1 >= s.total;
  const status = result.isCorrect ? 'practice.statusCorrect' : blank ? 'practice.statusNotAnswered' : 'practice.statusNeedsCorrection';
  // A correct answer explains the prompt's changes: nothing of the learner's is missing there.
  const missing = missingAnswerKey(result.isCorrect ? '' : s.lastUserAnswer);
  return (
    <section class="practice-card practice-feedback" data-phase="feedback">
      <Progress value={s.currentIndex + 1} total={s.total} label={`${s.currentIndex + 1} / ${s.total}`} />
      {s.journalError && (
        <div class="practice-alert" role="alert">
          <p>{t('practice.storageWriteFailed')}</p>
        </div>
      )}
      <Heading exercise={exercise} />
      <Prompt exercise={exercise} />
      <p class={`practice-status status ${result.isCorrect ? 'correct' : 'wrong'}`}>{t(status)}</p>
      <div class="result-rows">
        {result.isCorrect ? (
          <div class="result-row row correct">
            <span class="result-mark">✓</span>
            <span class="result-text">{s.lastUserAnswer}</span>
          </div>
        ) : (
          <>
            <div class="result-row row wrong">
              <span class="result-mark">{blank ? '—' : '×'}</span>
              <Field label={t(blank ? 'practice.choseDontKnow' : 'practice.yourAnswer')}>
                <span class="result-text">
                  {s.answerDiff?.kind === 'diff' ? <Diff tokens={s.answerDiff.userTokens ?? []} /> : s.lastUserAnswer}
                </span>
              </Field>
            </div>
            <div class="result-row row correct">
              <span class="result-mark">✓</span>
              <Field label={t('practice.correctAnswer')}>
                <span class="result-text">
                  {s.answerDiff?.kind === 'diff' ? <Diff tokens={s.answerDiff.correctTokens ?? []} /> : result.correctAnswer}
                </span>
              </Field>
            </div>
          </>
        )}
      </div>
      {result.isCorrect && exercise.type === 'fix' && s.promptDiff?.kind === 'diff' && (
        <div class="original-correction">
          <span class="practice-label">{t('practice.originalCorrection')}</span>
          <Field label={t('practice.originalPrompt')} class="from">
            <Diff tokens={s.promptDiff.userTokens ?? []} />
          </Field>
          <Field label={t('practice.suggestedCorrection')} class="to">
            <Diff tokens={s.promptDiff.correctTokens ?? []} />
          </Field>
        </div>
      )}
      {s.feedbackErrors.length > 0 && (
        <div class="practice-changes">
          {s.feedbackErrors.map((change, i) => (
            <ChangeItem key={i} change={change} missing={missing} />
          ))}
        </div>
      )}
      {s.hasMissingFeedback && s.teachingState === 'loading' && (
        <p class="practice-teaching loading">{t('practice.explanationLoading')}</p>
      )}
      {s.hasMissingFeedback && s.teachingState === 'error' && (
        <p class="practice-teaching">{t('practice.explanationUnavailable')}</p>
      )}
      {s.judgeAdvice.length > 0 && (
        <div class="practice-advice advice">
          <h3>{t('practice.advice')}</h3>
          {s.judgeAdvice.map((item, i) => (
            <ChangeItem key={i} change={item} missing={missing} />
          ))}
        </div>
      )}
      <div class="practice-actions">
        <button
          ref={nextRef as any}
          type="button"
          class="btn primary md next"
          onClick={() => send('practice_next', { index: s.currentIndex })}
        >
          {t(last ? 'practice.seeResults' : 'practice.next')}
        </button>
      </div>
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
    <section class="practice-card practice-summary" data-phase="summary">
      <h2>{t('practice.summaryTitle')}</h2>
      <div class="summary-lines">
        {lines.map((line, i) => (
          <p key={i}>{line}</p>
        ))}
      </div>
      {s.mistakeCandidates.length > 0 && (
        <div class="practice-mistakes mistakes">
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
            <div key={c.key} class="practice-candidate candidate">
              <span class="practice-label">{t('practice.learningUnit')}</span>
              <div class="change-pair">
                <span class="change-from">{c.original}</span>
                <span class="change-arrow" aria-hidden="true">
                  →
                </span>
                <span class="change-to">{c.fixed}</span>
                {c.count > 1 && <span class="badge practice-badge">×{c.count}</span>}
              </div>
              <Field label={t('practice.learnerSentence')}>{c.learnerContext}</Field>
              <Field label={t('practice.correctedSentence')}>{c.correctedContext}</Field>
              <p class="change-explanation">
                <WholeAffixes text={c.explanation} />
              </p>
              {c.saveState === 'saved' ? (
                <p class="candidate-state saved">
                  {t('practice.savedMistake')} · {t('practice.savedMistakeText')}
                </p>
              ) : c.saveState === 'error' ? (
                <div class="practice-actions">
                  <span class="candidate-state error">{t('practice.saveMistakeError')}</span>
                  <span class="spacer" />
                  <Button size="sm" onclick={() => send('practice_retry_mistake', { key: c.key })}>
                    {t('practice.retryMistake')}
                  </Button>
                </div>
              ) : (
                <p class="candidate-state">{t('practice.savingMistake')}</p>
              )}
            </div>
          ))}
        </div>
      )}
      <div class="practice-actions">
        <Button variant="primary" onclick={() => send('practice_again')}>
          {t('practice.practiceAgain')}
        </Button>
      </div>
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
        // While an input method composes, Enter belongs to it.
        if (event.isComposing) return;
        event.preventDefault();
        const field = document.querySelector<HTMLInputElement | HTMLTextAreaElement>('.answer-field');
        const answer = s.current?.type === 'word_order' ? s.userAnswer : (field?.value ?? s.userAnswer);
        send('practice_submit', { answer });
        requestAnimationFrame(() => nextRef.current?.focus());
      } else if (s.phase === 'feedback' && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        // The position seen: a key held down acts once, never on the exercise it has not shown.
        send('practice_next', { index: s.currentIndex });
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
      <div class={`practice-error error-box${s.authError ? ' auth-error' : ''}`} role="alert">
        <p>{s.error}</p>
        <div class="practice-actions">
          {s.authError ? (
            <Button variant="primary" onclick={() => void navigateMain('settings')}>
              {t('practice.openSettings')}
            </Button>
          ) : s.generationFailureKind === 'credits' ? (
            <>
              <Button variant="primary" onclick={() => send('practice_open_checkout')}>
                {t('settings.buyCredits')}
              </Button>
              <Button onclick={() => send('practice_retry_init')}>{t('practice.tryAgain')}</Button>
            </>
          ) : (
            <Button onclick={() => send('practice_retry_init')}>{t('practice.tryAgain')}</Button>
          )}
        </div>
      </div>
    );
  } else if (s.phase === 'loading') {
    body = (
      <div class="practice-state practice-loading" data-phase="loading">
        <span class="practice-spinner spinner" aria-hidden="true" />
        <p>{t('practice.loadingExercises')}</p>
        <Button onclick={() => send('practice_return_from_preparation')}>{t('practice.returnToChat')}</Button>
      </div>
    );
  } else if (s.phase === 'finalizing') {
    body = (
      <div class="practice-state practice-loading" data-phase="finalizing">
        <span class="practice-spinner spinner" aria-hidden="true" />
        <p>{t('practice.finishingSession')}</p>
      </div>
    );
  } else if (s.phase === 'empty_no_data') {
    body = (
      <div class="practice-state practice-empty" data-phase="empty_no_data">
        <span class="icon" aria-hidden="true">
          💬
        </span>
        <h2>{t('practice.readyTitle')}</h2>
        <p>{t('practice.readyText')}</p>
        <Button variant="primary" onclick={() => send('practice_open_ask')}>
          {t('practice.openAsk')}
        </Button>
      </div>
    );
  } else if (s.phase === 'empty_all_done') {
    body = (
      <div class="practice-state practice-empty" data-phase="empty_all_done">
        <span class="icon" aria-hidden="true">
          ✨
        </span>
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
      <section class="practice-card practice-checking" data-phase="checking">
        <Progress value={s.currentIndex} total={s.total} label={`${s.currentIndex + 1} / ${s.total}`} />
        <Heading exercise={s.lastExercise} />
        <Prompt exercise={s.lastExercise} />
        <p class="practice-dots dots" role="status">
          <span class="dot" />
          <span class="dot" />
          <span class="dot" />
          <span>{t('practice.checkingAnswer')}</span>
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
          <Button
            variant="ghost"
            class="practice-close close"
            ariaLabel={t('practice.endSession')}
            disabled={s.gradeWriteSaving || s.pendingConfirmedGrade}
            onclick={() => send('practice_end_early')}
          >
            <CloseIcon size={16} />
          </Button>
        )}
      </header>
      {s.creditNotice && (
        <div class="practice-notice notice">
          {t(s.creditNotice === 'zero' ? 'practice.creditsZero' : 'practice.creditsUnavailable')}
        </div>
      )}
      {s.recheck && (s.recheck.checking > 0 || s.recheck.waiting > 0) && (
        <div class="practice-notice notice practice-recheck" role="status">
          {s.recheck.checking > 0
            ? t('practice.recheckRunning', { count: s.recheck.checking })
            : t('practice.recheckWaiting', { count: s.recheck.waiting })}
        </div>
      )}
      {s.phase !== 'summary' && s.failedMistakeCandidates.length > 0 && (
        <div class="practice-alert" role="alert">
          <p>{t('practice.pendingMistakeSaves')}</p>
          {s.failedMistakeCandidates.map((c) => (
            <Button key={c.key} size="sm" onclick={() => send('practice_retry_mistake', { key: c.key })}>
              {t('practice.retryMistake')}
            </Button>
          ))}
        </div>
      )}
      {body}
    </main>
  );
}
