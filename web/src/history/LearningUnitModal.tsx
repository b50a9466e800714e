import { useEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../i18n/format';
import { Button, Modal } from '../ui';
import { historyApi, type LearningUnit, type LearningUnitOwner, type UnitCheck } from './history';

export interface LearningUnitModalProps {
  unit: LearningUnit;
  owner: LearningUnitOwner;
  /** Called with the checked unit; a rejection shows the save failure. */
  onconfirm: (unit: LearningUnit) => Promise<void>;
  onclose: () => void;
}

/** Edits the two faces of a saved entry and checks them as the learner types. */
export function LearningUnitModal({ unit, owner, onconfirm, onclose }: LearningUnitModalProps) {
  const t = useT();
  const [text, setText] = useState(unit.text);
  const [meaning, setMeaning] = useState(unit.meaning);
  // The newest answer of the check, with the faces it was given.
  const [check, setCheck] = useState<(UnitCheck & { faces: { text: string; meaning: string } }) | null>(null);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const asked = useRef(0);

  // The check runs in the core; only the answer for the newest faces counts.
  useEffect(() => {
    const mine = ++asked.current;
    const candidate: LearningUnit = { ...unit, text, meaning };
    const faces = { text, meaning };
    historyApi.checkUnit(candidate, owner).then(
      (answer) => {
        if (mine === asked.current) setCheck({ ...answer, faces });
      },
      () => {
        if (mine === asked.current) setCheck({ ok: false, reason: 'empty', face: 'text', faces });
      },
    );
  }, [text, meaning]);

  // Save sends the checked unit: it waits while the faces shown are not the ones checked.
  const checked = check !== null && check.faces.text === text && check.faces.meaning === meaning;
  const valid = checked && check?.ok === true && check.unit !== undefined;
  const save = async () => {
    if (saving || !valid || !check?.unit) return;
    setSaving(true);
    setFailed(false);
    try {
      await onconfirm(check.unit);
    } catch {
      setFailed(true);
    }
    setSaving(false);
  };

  return (
    <Modal onclose={() => (saving ? undefined : onclose())}>
      <div class="unit-modal">
        <h2 class="modal-title">{t('unit.repairTitle')}</h2>
        <p class="muted">{t('unit.repairHint')}</p>
        <label class="unit-face">
          <span>{t('unit.targetFace')}</span>
          <textarea
            rows={3}
            class="text-area"
            data-face="text"
            value={text}
            disabled={saving}
            onInput={(e) => setText(e.currentTarget.value)}
          />
        </label>
        <label class="unit-face">
          <span>{t('unit.meaningFace')}</span>
          <textarea
            rows={3}
            class="text-area"
            data-face="meaning"
            value={meaning}
            disabled={saving}
            onInput={(e) => setMeaning(e.currentTarget.value)}
          />
        </label>
        {unit.example && (
          <div class="unit-example">
            <span>{t('unit.example')}</span>
            <p>{unit.example}</p>
          </div>
        )}
        <p class="muted small">{t('unit.limits')}</p>
        {check && !check.ok && (
          <p class="unit-status" role="status">
            {t(`unit.error.${check.reason ?? 'empty'}`)}
          </p>
        )}
        {failed && (
          <p class="unit-alert" role="alert">
            {t('unit.saveFailed')}
          </p>
        )}
        <div class="modal-actions">
          <Button variant="primary" disabled={saving || !valid} onclick={save}>
            {saving ? t('common.loading') : t('unit.save')}
          </Button>
          <Button disabled={saving} onclick={onclose}>
            {t('common.cancel')}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
