import { useEffect, useRef, useState } from 'preact/hooks';
import { emit, invoke, listen } from '../shell/bridge';
import { copyText } from '../shell/helpers';
import { getLogger } from '../shell/logger';
import { createSingleFlight, idempotencyKey } from '../shell/saves';
import { useT } from '../i18n/format';
import { Button, CheckIcon, CopyIcon, Logo, WholeAffixes } from '../ui';
import type {
  ChatOrigin,
  CorrectionResultPayload,
  LookupDiscussPayload,
  LookupResultPayload,
  PracticeCandidate,
} from './payloads';
import { hasCorrectedText, splitPerceived } from './payloads';
import './popup.css';

type CandidateState = 'saving' | 'saved' | 'error';

const COPY_MARK_MS = 1500;
const PERCEIVED_PREFIX = 'How it sounds: ';

function epochOf(origin: ChatOrigin | null | undefined): number {
  return typeof origin?.accountEpoch === 'number' ? origin.accountEpoch : 0;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

const nonEmpty = (text: string | null | undefined) => (text ?? '').trim() !== '';

/**
 * Marks a scrolling box with `data-more-above` / `data-more-below` while part of
 * its content is out of sight on that side, so that the card can show that a cut
 * list goes on. Follows scrolling, the box's size and the size of its sections.
 */
function useScrollHints(box: { current: HTMLElement | null }) {
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const update = () => {
      const above = element.scrollTop > 1;
      const below = element.scrollTop + element.clientHeight < element.scrollHeight - 1;
      element.toggleAttribute('data-more-above', above);
      element.toggleAttribute('data-more-below', below);
    };
    update();
    element.addEventListener('scroll', update, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    resized?.observe(element);
    for (const child of element.children) resized?.observe(child);
    return () => {
      element.removeEventListener('scroll', update);
      resized?.disconnect();
    };
  });
}

/**
 * The popup window's one view: the card of the last correction or look-up,
 * until the user closes it or a newer result replaces it.
 */
export function PopupWindow() {
  const t = useT();
  const [correction, setCorrection] = useState<CorrectionResultPayload | null>(null);
  const [lookup, setLookup] = useState<LookupResultPayload | null>(null);
  const [candidates, setCandidates] = useState<PracticeCandidate[]>([]);
  const [candidateStates, setCandidateStates] = useState<Record<number, CandidateState>>({});
  const [copiedCorrected, setCopiedCorrected] = useState(false);
  const [copiedAlternative, setCopiedAlternative] = useState(-1);

  // Handlers run after awaits and from window listeners: they read these, not
  // the state of the render that created them.
  const lookupRef = useRef<LookupResultPayload | null>(null);
  const correctionRef = useRef<CorrectionResultPayload | null>(null);
  const candidatesRef = useRef<PracticeCandidate[]>([]);
  const savedIdsRef = useRef<Record<number, number>>({});
  const statesRef = useRef<Record<number, CandidateState>>({});
  const latestEpoch = useRef(0);
  const runSave = useRef(createSingleFlight()).current;
  const content = useRef<HTMLDivElement>(null);
  const candidatesSection = useRef<HTMLElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  useScrollHints(content);
  const alternativeTimer = useRef<ReturnType<typeof setTimeout>>();

  function setStates(next: Record<number, CandidateState>) {
    statesRef.current = next;
    setCandidateStates(next);
  }

  function showCandidates(next: PracticeCandidate[]) {
    candidatesRef.current = next;
    savedIdsRef.current = {};
    setCandidates(next);
  }

  function showLookup(next: LookupResultPayload | null) {
    lookupRef.current = next;
    setLookup(next);
  }

  function showCorrection(next: CorrectionResultPayload | null) {
    correctionRef.current = next;
    setCorrection(next);
  }

  function resetCopyMarks() {
    clearTimeout(copiedTimer.current);
    clearTimeout(alternativeTimer.current);
    setCopiedCorrected(false);
    setCopiedAlternative(-1);
  }

  function scrollToTop() {
    requestAnimationFrame(() => content.current?.scrollTo({ top: 0 }));
  }

  function dropLookup() {
    showLookup(null);
    showCandidates([]);
    setStates({});
  }

  // A look-up offers only candidates that are part of its selection, checked
  // again here: a window never offers what the core would refuse to save.
  async function recheckCandidates(payload: LookupResultPayload) {
    try {
      const checked = await invoke<PracticeCandidate[]>('lookup_practice_candidates', {
        selection: payload.original,
        candidates: payload.practiceCandidates ?? [],
        targetLang: payload.targetLang,
        meaningLang: payload.meaningLang,
      });
      if (lookupRef.current === payload) showCandidates(Array.isArray(checked) ? checked : []);
    } catch (error) {
      getLogger().child('popup').warn('failed to check look-up candidates:', String(error));
    }
  }

  async function close() {
    showCorrection(null);
    dropLookup();
    resetCopyMarks();
    try {
      await invoke('hide_popup');
    } catch (error) {
      // The window stays visible; without `popup-hidden` the global Escape stays in place.
      getLogger().child('popup').warn('failed to hide popup:', String(error));
      return;
    }
    await emit('popup-hidden').catch((error) =>
      getLogger().child('popup').warn('failed to announce hidden popup:', String(error)),
    );
  }

  useEffect(() => {
    const stops = [
      listen<CorrectionResultPayload>('correction-result', (payload) => {
        if (!isObject(payload)) return;
        dropLookup();
        showCorrection(payload);
        resetCopyMarks();
        scrollToTop();
      }),
      listen<LookupResultPayload>('lookup-result', (payload) => {
        if (!isObject(payload)) return;
        const epoch = epochOf(payload.origin);
        if (epoch < latestEpoch.current) return;
        latestEpoch.current = epoch;
        showCorrection(null);
        resetCopyMarks();
        showLookup(payload);
        showCandidates([]);
        setStates({});
        void recheckCandidates(payload);
        scrollToTop();
      }),
      listen<{ accountEpoch?: number }>('chat-account-reset', (payload) => {
        const epoch = isObject(payload) && typeof payload.accountEpoch === 'number' ? payload.accountEpoch : null;
        if (epoch === null) return;
        if (epoch > latestEpoch.current) latestEpoch.current = epoch;
        const shown = lookupRef.current;
        if (shown && epochOf(shown.origin) < latestEpoch.current) dropLookup();
      }),
    ];
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (!correctionRef.current && !lookupRef.current) return;
      event.preventDefault();
      void close();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      for (const stop of stops) stop();
      window.removeEventListener('keydown', onKey);
      clearTimeout(copiedTimer.current);
      clearTimeout(alternativeTimer.current);
    };
  }, []);

  async function copyCorrected() {
    const shown = correctionRef.current;
    if (!shown || !(await copyText(shown.corrected))) return;
    if (correctionRef.current !== shown) return;
    setCopiedCorrected(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopiedCorrected(false), COPY_MARK_MS);
  }

  async function copyAlternative(index: number, text: string) {
    const shown = correctionRef.current;
    if (!shown || !(await copyText(text))) return;
    if (correctionRef.current === shown) {
      setCopiedAlternative(index);
      clearTimeout(alternativeTimer.current);
      alternativeTimer.current = setTimeout(() => setCopiedAlternative(-1), COPY_MARK_MS);
    }
    if (shown.correctionId !== 0) {
      invoke('corrections_mark_suggestion_selected', { correctionId: shown.correctionId, text }).catch(() => {
        // Only a learning hint: the copy itself succeeded.
      });
    }
  }

  async function saveCandidate(index: number) {
    const shown = lookupRef.current;
    if (!shown) return;
    const state = statesRef.current[index];
    if (state === 'saving' || state === 'saved') return;
    const candidate = candidatesRef.current[index];
    if (!candidate) return;
    setStates({ ...statesRef.current, [index]: 'saving' });
    const slot = `lookup:${index}`;
    const log = getLogger().child('popup');
    let savedId: number;
    try {
      savedId = await runSave(shown, slot, () =>
        invoke<number>('learning_save_unit', {
          unit: { text: candidate.text, meaning: candidate.meaning },
          profileId: shown.profileId,
          targetLang: shown.targetLang,
          meaningLang: shown.meaningLang,
          idempotencyKey: idempotencyKey(shown, slot),
          writeToken: { accountId: shown.origin?.accountId ?? null, accountEpoch: epochOf(shown.origin) },
        }),
      );
    } catch (error) {
      if (lookupRef.current === shown) setStates({ ...statesRef.current, [index]: 'error' });
      log.error('failed to save look-up candidate:', String(error));
      return;
    }
    if (lookupRef.current !== shown) return;
    savedIdsRef.current = { ...savedIdsRef.current, [index]: savedId };
    setStates({ ...statesRef.current, [index]: 'saved' });
    try {
      await emit('ask-result');
    } catch (error) {
      log.error('failed to notify after saving look-up candidate:', String(error));
    }
  }

  async function discuss() {
    const shown = lookupRef.current;
    if (!shown) return;
    const payload: LookupDiscussPayload = {
      question: shown.original,
      result: {
        reply: shown.reply,
        translation: shown.translation,
        variants: shown.variants ?? [],
        notes: shown.notes,
      },
      origin: shown.origin,
      // Saved here already: the chat shows them saved instead of offering them again.
      saved: Object.entries(savedIdsRef.current).flatMap(([index, id]) => {
        const candidate = candidatesRef.current[Number(index)];
        return candidate && typeof id === 'number' ? [{ text: candidate.text, id }] : [];
      }),
    };
    try {
      await emit('lookup-discuss', payload);
    } catch (error) {
      // The card stays, so the look-up is not lost with the failed hand-over.
      getLogger().child('popup').error('failed to open look-up in chat:', String(error));
      return;
    }
    await close();
  }

  function jumpToCandidates() {
    const box = content.current;
    const section = candidatesSection.current;
    if (!box || !section) return;
    const top = section.getBoundingClientRect().top - box.getBoundingClientRect().top - 8;
    box.scrollTo({ top: box.scrollTop + top, behavior: 'smooth' });
  }

  const escHint = <span class="popup-esc">esc</span>;

  if (correction) {
    const errors = Array.isArray(correction.errors) ? correction.errors : [];
    const suggestions = Array.isArray(correction.suggestions) ? correction.suggestions : [];
    const hasErrors = errors.length > 0;
    const showCorrected = hasCorrectedText(correction);
    const perceived = splitPerceived(correction.perceived ?? '', PERCEIVED_PREFIX);
    // With a "nothing pasted" notice the corrected text and the fixes are what the
    // learner needs next: how it sounds moves below them, so that the first
    // explanation stays in view in the popup's default size.
    const noticeShown = nonEmpty(correction.notice);
    const perceivedSection = nonEmpty(correction.perceived) && (
      <section class="popup-section" data-section="perceived">
        <h3 class="popup-label">{t('popup.howItSounds')}</h3>
        <p class="popup-perceived selectable">
          {perceived.prefix && <span class="perceived-prefix">{perceived.prefix}</span>}
          <span class="perceived-body">{perceived.body}</span>
        </p>
      </section>
    );
    return (
      <div class="popup-card" data-card="correction">
        <header class="popup-header">
          <Logo size={18} />
          {hasErrors ? (
            <span class="popup-title">{t('popup.fixCount', { count: errors.length })}</span>
          ) : (
            <span class="popup-title popup-ok">
              <CheckIcon size={13} />
              {t('popup.looksGood')}
            </span>
          )}
          {escHint}
        </header>
        <div class="popup-content" ref={content}>
          {noticeShown && (
            <section class="popup-section" data-section="notice">
              <p class="popup-notice">{correction.notice}</p>
            </section>
          )}
          {!noticeShown && perceivedSection}
          {showCorrected && (
            <section class="popup-section" data-section="corrected">
              <h3 class="popup-label">{t('popup.corrected')}</h3>
              <p class="popup-corrected selectable">{correction.corrected}</p>
            </section>
          )}
          {hasErrors && (
            <section class="popup-section" data-section="fixes">
              <h3 class="popup-label">{t('popup.fixes')}</h3>
              <ul class="popup-fixes">
                {errors.map((error, index) => (
                  <li class="popup-fix" key={index}>
                    <div class="popup-fix-change selectable">
                      <span class="popup-fix-original">{error.original}</span>
                      <span class="popup-fix-arrow">→</span>
                      <span class="popup-fix-fixed">{error.fixed}</span>
                      <span class={`badge badge-${error.category}`}>{t(`categories.${error.category}`)}</span>
                    </div>
                    {nonEmpty(error.explanation) && <p class="popup-fix-explanation">
                        <WholeAffixes text={error.explanation ?? ''} />
                      </p>}
                  </li>
                ))}
              </ul>
            </section>
          )}
          {noticeShown && perceivedSection}
          {suggestions.length > 0 && (
            <section class="popup-section" data-section="alternatives">
              <h3 class="popup-label">{t('popup.alternatives')}</h3>
              <ul class="popup-alternatives">
                {suggestions.map((text, index) => (
                  <li class="popup-alternative" key={index}>
                    <span class="selectable">{text}</span>
                    <button
                      type="button"
                      class="popup-copy"
                      tabIndex={-1}
                      title={t('common.copy')}
                      aria-label={t('common.copy')}
                      data-copied={copiedAlternative === index ? 'true' : undefined}
                      onClick={() => void copyAlternative(index, text)}
                    >
                      {copiedAlternative === index ? <CheckIcon /> : <CopyIcon />}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </div>
        <footer class="popup-actions">
          {showCorrected && (
            <Button variant="primary" size="sm" onclick={() => void copyCorrected()}>
              {copiedCorrected ? t('common.copied') : t('popup.copyCorrected')}
            </Button>
          )}
          <Button size="sm" onclick={() => void close()}>
            {t('common.close')}
          </Button>
        </footer>
      </div>
    );
  }

  if (lookup) {
    const variants = Array.isArray(lookup.variants) ? lookup.variants : [];
    const several = candidates.length >= 2;
    const saveButton = (index: number) => {
      const state = candidateStates[index];
      return (
        <Button
          size="sm"
          variant={state === 'saved' ? 'secondary' : 'accent'}
          class="popup-candidate-save"
          disabled={state === 'saving' || state === 'saved'}
          onclick={() => void saveCandidate(index)}
        >
          {state === 'saved' ? t('popup.lookupSaved') : t('popup.lookupSave')}
        </Button>
      );
    };
    return (
      <div class="popup-card" data-card="lookup">
        <header class="popup-header">
          <Logo size={18} />
          <span class="popup-title">{t('popup.lookupTitle')}</span>
          {escHint}
        </header>
        <div class="popup-content" ref={content}>
          <section class="popup-section" data-section="term">
            <h3 class="popup-label">{t('popup.term')}</h3>
            <p class="popup-term selectable">{lookup.original}</p>
          </section>
          {nonEmpty(lookup.translation) && (
            <section class="popup-section" data-section="translation">
              <h3 class="popup-label">{t('popup.translation')}</h3>
              <p class="selectable">{lookup.translation}</p>
            </section>
          )}
          {nonEmpty(lookup.reply) && (
            <section class="popup-section" data-section="meaning">
              <h3 class="popup-label">{t('popup.meaning')}</h3>
              <p class="popup-reply selectable">{lookup.reply}</p>
            </section>
          )}
          {variants.length > 0 && (
            <section class="popup-section" data-section="example">
              <h3 class="popup-label">{t('popup.example')}</h3>
              <ul class="popup-examples">
                {variants.map((variant, index) => (
                  <li key={index} class="selectable">
                    <span class="popup-example-text">{variant.text}</span>
                    {nonEmpty(variant.translation) && (
                      <span class="popup-example-translation">{variant.translation}</span>
                    )}
                  </li>
                ))}
              </ul>
            </section>
          )}
          {candidates.length > 0 && (
            <section class="popup-section" data-section="candidates" ref={candidatesSection}>
              {several && <h3 class="popup-label">{t('popup.forPractice')}</h3>}
              <ul class="popup-candidates">
                {candidates.map((candidate, index) => {
                  const state = candidateStates[index];
                  return (
                    <li class="popup-candidate" key={index} data-state={state}>
                      <div class="popup-candidate-row">
                        <div class="popup-candidate-faces selectable">
                          <span class="popup-candidate-text">{candidate.text}</span>
                          <span class="popup-candidate-meaning">{candidate.meaning}</span>
                        </div>
                        {several && saveButton(index)}
                      </div>
                      {state === 'error' && <p class="popup-candidate-error">{t('unit.saveFailed')}</p>}
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
        </div>
        <footer class="popup-actions">
          {several && (
            <Button size="sm" variant="ghost" onclick={jumpToCandidates}>
              {t('popup.lookupCandidates', { count: candidates.length })}
            </Button>
          )}
          {/* A single candidate's Save is the card's own action: it stays in view with
              the others however long the card's body is. */}
          {candidates.length === 1 && saveButton(0)}
          <Button variant="primary" size="sm" onclick={() => void discuss()}>
            {t('popup.lookupDiscuss')}
          </Button>
        </footer>
      </div>
    );
  }

  return null;
}
