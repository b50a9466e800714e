import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { seams } from '../app/seams';
import { useT } from '../i18n/format';
import { languageName } from '../shell/helpers';
import { Button, Modal } from '../ui';
import { bulkAddModal, useBulkAddOpen } from './bulkAddModal';
import { historyApi, type BulkAddSummary } from './history';
import { bulkItems, maxBulkItems } from './text';

type Phase = 'input' | 'resolving' | 'done';

/** Pasted words and phrases, translated in one call and saved as vocabulary. */
export function BulkAddModal() {
  const t = useT();
  const open = useBulkAddOpen();
  const profiles = seams.useProfiles();
  const [text, setText] = useState('');
  const [phase, setPhase] = useState<Phase>('input');
  const [error, setError] = useState<string | null>(null);
  const [summary, setSummary] = useState<BulkAddSummary | null>(null);
  const wasOpen = useRef(false);

  // Reopening clears the error, and after a finished run the text and the summary.
  useEffect(() => {
    if (open && !wasOpen.current) {
      setError(null);
      if (phase === 'done') {
        setText('');
        setSummary(null);
        setPhase('input');
      }
    }
    wasOpen.current = open;
  }, [open]);

  const { items, capped } = useMemo(() => bulkItems(text), [text]);
  const profile = profiles.profiles.find((p) => p.id === profiles.id) ?? null;

  if (!open) return null;

  const submit = async () => {
    if (phase === 'resolving' || items.length === 0) return;
    if (!profile) {
      setError(t('ask.noProfile'));
      return;
    }
    setError(null);
    setPhase('resolving');
    try {
      const answer = await historyApi.bulkAdd(items);
      if (answer.summary) {
        setSummary(answer.summary);
        setPhase('done');
        return;
      }
      setError(t(answer.errorKey ?? 'bulkAdd.errorGeneric'));
    } catch {
      setError(t('bulkAdd.errorGeneric'));
    }
    setPhase('input');
  };

  if (phase === 'done' && summary) {
    const lines: Array<[string, number]> = [
      ['bulkAdd.summarySaved', summary.saved],
      ['bulkAdd.summaryDuplicates', summary.duplicates],
      ['bulkAdd.summaryEmpty', summary.empty],
      ['bulkAdd.summaryFailed', summary.failed],
    ];
    return (
      <Modal onclose={bulkAddModal.hide}>
        <div class="bulk-add" data-phase="done">
          <h2 class="modal-title">{t('bulkAdd.doneTitle')}</h2>
          {lines
            .filter(([, count]) => count > 0)
            .map(([key, count]) => (
              <p key={key} data-line={key}>
                {t(key, { count })}
              </p>
            ))}
          {summary.saved === 0 && summary.failed === 0 && <p data-line="bulkAdd.nothingAdded">{t('bulkAdd.nothingAdded')}</p>}
          <div class="modal-actions">
            <Button
              onclick={() => {
                setText('');
                setSummary(null);
                setError(null);
                setPhase('input');
              }}
            >
              {t('bulkAdd.addMore')}
            </Button>
            <Button variant="primary" onclick={bulkAddModal.hide}>
              {t('bulkAdd.done')}
            </Button>
          </div>
        </div>
      </Modal>
    );
  }

  const resolving = phase === 'resolving';
  return (
    <Modal onclose={bulkAddModal.hide}>
      <div class="bulk-add" data-phase={phase}>
        <h2 class="modal-title">{t('bulkAdd.title')}</h2>
        <p class="muted">
          {t('bulkAdd.body', { targetLanguage: profile ? languageName(t, profile.lang_code) : '' })}
        </p>
        <textarea
          class="text-area bulk-input"
          rows={8}
          value={text}
          placeholder={t('bulkAdd.placeholder')}
          autocomplete="off"
          autocapitalize="off"
          spellcheck={false}
          {...{ autocorrect: 'off' }}
          disabled={resolving}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        {items.length > 0 && (
          <div class="bulk-preview">
            <p class="muted" data-line="previewCount">
              {t('bulkAdd.previewCount', { count: items.length })}
            </p>
            {capped && (
              <p class="bulk-capped" data-line="capped">
                {t('bulkAdd.capped', { max: maxBulkItems })}
              </p>
            )}
            <ul class="bulk-items">
              {items.map((item, i) => (
                <li key={i}>{item}</li>
              ))}
            </ul>
          </div>
        )}
        {error && (
          <p class="bulk-error" role="alert">
            {error}
          </p>
        )}
        <Button variant="primary" class="full" disabled={resolving || items.length === 0} onclick={submit}>
          {resolving ? t('bulkAdd.resolving') : t('bulkAdd.save')}
        </Button>
      </div>
    </Modal>
  );
}
