import { useEffect, useRef, useState } from 'preact/hooks';
import { ScreenTitle } from '../layout';
import { seams } from '../app/seams';
import { dateLocale } from '../i18n/dateLocale';
import { useT } from '../i18n/format';
import { listen } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { FormalityBadge, WholeAffixes } from '../ui';
import {
  historyApi,
  type CorrectionError,
  type CorrectionRow,
  type HistoryLists,
  type LearningUnit,
  type LearningUnitOwner,
  type SavedEntry,
  type VocabularyVariant,
} from './history';
import { LearningUnitModal } from './LearningUnitModal';
import { barPercents, categoryClass, cutText, formatHistoryDate } from './text';

const reloadDelayMs = 500;
const emptyLists: Omit<HistoryLists, 'profileId'> = { corrections: [], categories: [], vocabulary: [] };

interface Repair {
  repairId: number;
  unit: LearningUnit;
  owner: LearningUnitOwner;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function CategoryBadge({ category }: { category: string }) {
  const t = useT();
  return <span class={`badge cat ${categoryClass(category)}`}>{t(`categories.${category}`)}</span>;
}

export function HistoryView() {
  const t = useT();
  const profiles = seams.useProfiles();
  const [lists, setLists] = useState(emptyLists);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [errors, setErrors] = useState<Map<number, CorrectionError[]>>(new Map());
  const [openEntry, setOpenEntry] = useState<number | null>(null);
  const [repair, setRepair] = useState<Repair | null>(null);
  const generation = useRef(0);
  // Bumped only when the profile changes: a correction's errors are dropped for that,
  // never because the lists were reloaded meanwhile (every saved answer reloads them).
  const profileGeneration = useRef(0);
  const requested = useRef(new Set<number>());
  const repairRef = useRef<Repair | null>(null);
  repairRef.current = repair;

  // Reloads may overlap (a profile switch during a slow read): only the newest one's
  // answer is applied, so the lists never show another profile's rows.
  const reload = async () => {
    const mine = ++generation.current;
    setLoading(true);
    setLoadError(null);
    try {
      const answer = await historyApi.lists();
      if (mine !== generation.current) return;
      setLists({ corrections: answer.corrections, categories: answer.categories, vocabulary: answer.vocabulary });
    } catch (error) {
      if (mine !== generation.current) return;
      setLoadError(errorText(error));
    }
    if (mine === generation.current) setLoading(false);
  };

  useEffect(() => {
    profileGeneration.current += 1;
    setExpanded(new Set());
    setErrors(new Map());
    requested.current = new Set();
    void reload();
  }, [profiles.id]);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = () => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        void reload();
      }, reloadDelayMs);
      timers.add(timer);
    };
    const stops = [listen('correction-result', later), listen('ask-result', later)];
    return () => {
      for (const stop of stops) stop();
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);

  const toggle = (row: CorrectionRow, item: HTMLElement) => {
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed && selection.toString() !== '') return;
    const before = item.getBoundingClientRect().top;
    const next = new Set(expanded);
    if (next.has(row.id)) next.delete(row.id);
    else next.add(row.id);
    setExpanded(next);
    // Keep the item where it was while it grows or shrinks.
    requestAnimationFrame(() => {
      const moved = item.getBoundingClientRect().top - before;
      let scroller = item.parentElement;
      while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
      if (scroller && moved !== 0) scroller.scrollTop += moved;
    });
    if (next.has(row.id) && !requested.current.has(row.id)) {
      requested.current.add(row.id);
      const mine = profileGeneration.current;
      historyApi.correctionErrors(row.id).then(
        (list) => {
          if (mine === profileGeneration.current) setErrors((held) => new Map(held).set(row.id, list));
        },
        () => {},
      );
    }
  };

  const startRepair = async (entry: SavedEntry) => {
    if (profiles.id === null) return;
    try {
      const begun = await historyApi.beginRepair();
      if (!begun) return;
      setRepair({ repairId: begun.repairId, owner: begun.owner, unit: { text: entry.queryText, meaning: entry.translation } });
    } catch (error) {
      getLogger().child('history').warn('repair could not start', error);
    }
  };

  const confirmRepair = async (unit: LearningUnit) => {
    const open = repairRef.current;
    if (!open) return;
    const answer = await historyApi.saveRepair(open.repairId, unit);
    if (answer.status === 'stale') {
      setRepair(null);
      return;
    }
    if (answer.status === 'saved' && repairRef.current?.repairId === open.repairId) {
      setRepair(null);
      void reload();
    }
  };

  const percents = barPercents(lists.categories);
  const locale = dateLocale();

  return (
    <div class="history-view">
      <ScreenTitle title={t('nav.history')} />
      {loadError !== null && (
        <p class="history-error" role="alert">
          {t('history.loadError', { error: loadError })}
        </p>
      )}

      {lists.categories.length > 0 && (
        <section class="history-section history-breakdown">
          <h2>{t('history.errorBreakdown')}</h2>
          {lists.categories.map((row, i) => (
            <div class="breakdown-row" key={row.category}>
              <CategoryBadge category={row.category} />
              <span class="breakdown-count">{row.count}</span>
              <span class="breakdown-track">
                <span class={`breakdown-bar ${categoryClass(row.category)}`} style={{ width: `${percents[i]}%` }} />
              </span>
            </div>
          ))}
        </section>
      )}

      <section class="history-section history-corrections">
        <h2>{t('history.corrections')}</h2>
        {loading ? (
          <p class="muted">{t('common.loading')}</p>
        ) : lists.corrections.length === 0 ? (
          <p class="muted">{t('history.noCorrections')}</p>
        ) : (
          lists.corrections.map((row) => (
            <CorrectionItem
              key={row.id}
              row={row}
              open={expanded.has(row.id)}
              errors={errors.get(row.id)}
              locale={locale}
              ontoggle={(item) => toggle(row, item)}
            />
          ))
        )}
      </section>

      <section class="history-section history-saved">
        <h2>{t('history.vocabularyGaps')}</h2>
        {loading ? (
          <p class="muted">{t('common.loading')}</p>
        ) : lists.vocabulary.length === 0 ? (
          <p class="muted">{t('history.noVocabularyGaps')}</p>
        ) : (
          lists.vocabulary.map((entry) => (
            <SavedItem
              key={entry.id}
              entry={entry}
              open={openEntry === entry.id}
              locale={locale}
              canRepair={profiles.id !== null}
              ontoggle={() => setOpenEntry(openEntry === entry.id ? null : entry.id)}
              onrepair={() => void startRepair(entry)}
            />
          ))
        )}
      </section>

      {repair && (
        <LearningUnitModal
          key={repair.repairId}
          unit={repair.unit}
          owner={repair.owner}
          onconfirm={confirmRepair}
          onclose={() => setRepair(null)}
        />
      )}
    </div>
  );
}

interface CorrectionItemProps {
  row: CorrectionRow;
  open: boolean;
  errors: CorrectionError[] | undefined;
  locale: string;
  ontoggle: (item: HTMLElement) => void;
}

function CorrectionItem({ row, open, errors, locale, ontoggle }: CorrectionItemProps) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const categories = [...new Set((errors ?? []).map((e) => e.category))];
  const pct = row.confidence === null ? null : Math.round(row.confidence * 100);
  return (
    <div
      ref={ref}
      class={`history-item correction${open ? ' open' : ''}`}
      data-id={row.id}
      role="button"
      tabIndex={0}
      aria-expanded={open}
      onClick={() => ref.current && ontoggle(ref.current)}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        if (ref.current) ontoggle(ref.current);
      }}
    >
      {open ? (
        <div class="correction-texts">
          <div>
            <span class="label">{t('history.youWrote')}</span>
            <p class="original">{row.original}</p>
          </div>
          <div>
            <span class="label">{t('history.corrected')}</span>
            <p class="corrected">{row.corrected}</p>
          </div>
        </div>
      ) : (
        <div class="correction-texts columns">
          <p class="original">{cutText(row.original, 80)}</p>
          <p class="corrected">{cutText(row.corrected, 80)}</p>
        </div>
      )}
      <span class="history-date">{formatHistoryDate(row.createdAt, locale)}</span>
      {open && (
        <div class="correction-details">
          {row.perceived !== '' && (
            <div>
              <span class="label">{t('history.howItSounds')}</span>
              <p>{row.perceived}</p>
            </div>
          )}
          {errors && errors.length > 0 ? (
            <>
              <div class="what-changed">
                <span class="label">{t('history.whatChanged')}</span>
                {categories.map((c) => (
                  <CategoryBadge key={c} category={c} />
                ))}
                <span class="muted">
                  {pct === null ? t('history.confidenceUnknown') : t('history.confidenceInline', { pct })}
                </span>
              </div>
              <span class="label">{t('history.why')}</span>
              {errors.map((e, i) => (
                <p class="why-line" key={i}>
                  <strong>
                    {e.originalFragment} → {e.fixedFragment}.
                  </strong>
                  {e.explanation ? <WholeAffixes text={` ${e.explanation}`} /> : ''}
                </p>
              ))}
            </>
          ) : (
            <p class="muted">{pct === null ? t('history.confidenceUnknown') : t('history.confidenceMeta', { pct })}</p>
          )}
        </div>
      )}
    </div>
  );
}

interface SavedItemProps {
  entry: SavedEntry;
  open: boolean;
  locale: string;
  canRepair: boolean;
  ontoggle: () => void;
  onrepair: () => void;
}

function SavedItem({ entry, open, locale, canRepair, ontoggle, onrepair }: SavedItemProps) {
  const t = useT();
  const context = entry.context ?? {};
  const chatSource = 'chatSource' in context;
  const variants = Array.isArray(context.variants) ? (context.variants as VocabularyVariant[]) : [];
  const notes = typeof context.notes === 'string' && context.notes !== '' ? context.notes : null;
  return (
    <div class={`history-item saved${open ? ' open' : ''}`} data-id={entry.id}>
      <div class="saved-head" role="button" tabIndex={0} onClick={ontoggle}>
        {!open && (
          <p class="saved-line">
            <span class="query">{cutText(entry.queryText, 60)}</span>
            {entry.translation !== '' && (
              <>
                <span class="arrow"> → </span>
                <span class="translation">{cutText(entry.translation, 60)}</span>
              </>
            )}
          </p>
        )}
        <span class="history-date">{formatHistoryDate(entry.createdAt, locale)}</span>
      </div>
      {open && (
        <div class="saved-details">
          <span class="label">{chatSource ? t('history.source') : t('history.query')}</span>
          <p>{entry.queryText}</p>
          {entry.translation !== '' && (
            <>
              <span class="label">{t('history.translation')}</span>
              <p>{entry.translation}</p>
            </>
          )}
          {variants.length > 0 && (
            <>
              <span class="label">{t('history.variants')}</span>
              {variants.map((v, i) => (
                <p class="variant" key={i}>
                  {v.text}
                  {v.note ? <span class="muted"> {v.note}</span> : null}
                  {v.formality ? <FormalityBadge level={v.formality} /> : null}
                </p>
              ))}
            </>
          )}
          {notes && (
            <>
              <span class="label">{t('history.notes')}</span>
              <p>{notes}</p>
            </>
          )}
          <span class="lang-code">{entry.targetLang.toUpperCase()}</span>
        </div>
      )}
      {entry.legacy && (
        <div class="legacy-warning">
          <span>{t('unit.legacyExcluded')}</span>
          {canRepair && (
            <button type="button" class="btn ghost sm" onClick={onrepair}>
              {t('unit.repair')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
