import { useEffect, useRef, useState } from 'preact/hooks';
import { getLogger } from '../shell/logger';
import { platformKind } from '../shell/helpers';
import { useT } from '../i18n/format';
import { Button } from '../ui';
import { formatAccelerator, hotkeyRefusal, keyEventToAccelerator, normalizeAccelerator } from './accelerator';
import { type HotkeyWhich, registerHotkey, unregisterHotkey } from './hotkeySettings';
import './hotkeyCapture.css';

export interface HotkeyCaptureProps {
  /** Reads the stored accelerator. */
  load: () => Promise<string>;
  /** Stores an accelerator; rejects when it was not stored. */
  save: (accelerator: string) => Promise<void>;
  /** The hotkey being edited. */
  which: HotkeyWhich;
  defaultHotkey: string;
  /** Reads the other hotkey's accelerator, so both never take the same keys. */
  otherLoad?: () => Promise<string>;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);
const SAVED_MARK_MS = 2000;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function KeyCaps({ accelerator }: { accelerator: string }) {
  return (
    <span class="hotkey-keys">
      {formatAccelerator(accelerator, platformKind()).map((cap, index) => (
        <kbd class="hotkey-key" key={index}>
          {cap}
        </kbd>
      ))}
    </span>
  );
}

/**
 * Shows a hotkey and records a new one. While it records, the hotkey is not
 * grabbed (the keys must reach this window); every way out of recording leaves
 * a grabbed hotkey behind: the new one once it is stored, else the previous one.
 */
export function HotkeyCapture({ load, save, which, defaultHotkey, otherLoad }: HotkeyCaptureProps) {
  const t = useT();
  const [current, setCurrent] = useState(defaultHotkey);
  const [pending, setPending] = useState<string | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [savedMark, setSavedMark] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // Read by the key listener and at unmount, which see no fresh state.
  const currentRef = useRef(current);
  currentRef.current = current;
  const capturingRef = useRef(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  const mounted = useRef(true);
  // While recording, the other hotkey is let go as well: its keys must reach the
  // recorder (to be refused as taken), not start a flow that types into this window.
  const other: HotkeyWhich = which === 'correct' ? 'lookup' : 'correct';
  const otherSuspended = useRef(false);

  async function suspendOther() {
    if (!otherLoad) return;
    try {
      await unregisterHotkey(other);
      otherSuspended.current = true;
    } catch {
      // Not grabbed: nothing to let go.
    }
  }

  async function resumeOther() {
    if (!otherSuspended.current || !otherLoad) return;
    otherSuspended.current = false;
    try {
      await registerHotkey(other, await otherLoad());
    } catch (failure) {
      getLogger().child('hotkey').warn('failed to register the other hotkey again', errorText(failure));
    }
  }

  useEffect(() => {
    mounted.current = true;
    load().then(
      (accelerator) => {
        if (mounted.current) setCurrent(accelerator);
      },
      (failure) => getLogger().child('hotkey').warn('failed to load hotkey', errorText(failure)),
    );
    return () => {
      mounted.current = false;
      clearTimeout(savedTimer.current);
      // Leaving the page while recording must not leave the hotkey unregistered.
      if (capturingRef.current) {
        capturingRef.current = false;
        registerHotkey(which, currentRef.current).catch((failure) =>
          getLogger().child('hotkey').warn('failed to register hotkey again', errorText(failure)),
        );
        void resumeOther();
      }
    };
  }, []);

  useEffect(() => {
    if (!capturing) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.code === 'Escape') {
        void cancel();
        return;
      }
      if (MODIFIER_KEYS.has(event.key)) return;
      const accelerator = keyEventToAccelerator(event);
      if (accelerator) {
        setPending(accelerator);
        setConflict(false);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing]);

  function showSaved() {
    setSavedMark(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSavedMark(false), SAVED_MARK_MS);
  }

  function leaveCapturing() {
    capturingRef.current = false;
    setCapturing(false);
    setPending(null);
    setConflict(false);
    void resumeOther();
  }

  /** Grabs `previous` again after a failed change; the first failure is the one shown. */
  async function restore(previous: string, failure: unknown) {
    setError(errorText(failure));
    try {
      await registerHotkey(which, previous);
    } catch (again) {
      getLogger().child('hotkey').warn('failed to register hotkey again', errorText(again));
    }
  }

  async function change() {
    setError(null);
    setBusy(true);
    try {
      await unregisterHotkey(which);
    } catch {
      // Not grabbed, or already gone: recording can start either way.
    }
    await suspendOther();
    setBusy(false);
    if (!mounted.current) {
      void resumeOther();
      return;
    }
    capturingRef.current = true;
    setPending(null);
    setConflict(false);
    setCapturing(true);
  }

  async function cancel() {
    if (!capturingRef.current) return;
    leaveCapturing();
    try {
      await registerHotkey(which, currentRef.current);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  }

  async function commit() {
    const next = pending;
    if (!next || busy || hotkeyRefusal(next, platformKind())) return;
    setBusy(true);
    try {
      if (otherLoad) {
        let other: string;
        try {
          other = await otherLoad();
        } catch (failure) {
          setError(errorText(failure));
          return;
        }
        const platform = platformKind();
        if (normalizeAccelerator(other, platform) === normalizeAccelerator(next, platform)) {
          setConflict(true);
          return;
        }
      }
      const previous = currentRef.current;
      leaveCapturing();
      try {
        await registerHotkey(which, next);
      } catch (failure) {
        await restore(previous, failure);
        return;
      }
      try {
        await save(next);
      } catch (failure) {
        await restore(previous, failure);
        return;
      }
      setError(null);
      setCurrent(next);
      showSaved();
    } finally {
      setBusy(false);
    }
  }

  async function reset() {
    const previous = currentRef.current;
    if (previous === defaultHotkey || busy) return;
    setError(null);
    setBusy(true);
    try {
      try {
        await unregisterHotkey(which);
      } catch {
        // The default replaces whatever was grabbed.
      }
      try {
        await registerHotkey(which, defaultHotkey);
      } catch (failure) {
        await restore(previous, failure);
        return;
      }
      try {
        await save(defaultHotkey);
      } catch (failure) {
        await restore(previous, failure);
        return;
      }
      setCurrent(defaultHotkey);
      showSaved();
    } finally {
      setBusy(false);
    }
  }

  const refusal = pending ? hotkeyRefusal(pending, platformKind()) : null;

  return (
    <div class="hotkey-capture" data-hotkey={which}>
      {capturing ? (
        <>
          <div class="hotkey-row">
            <div class="hotkey-recorder" aria-live="polite">
              {pending ? (
                <KeyCaps accelerator={pending} />
              ) : (
                <span class="hotkey-prompt">{t('settings.hotkeyPressCombo')}</span>
              )}
            </div>
            <Button size="sm" onclick={() => void cancel()}>
              {t('common.cancel')}
            </Button>
            {pending && !refusal && (
              <Button size="sm" variant="primary" disabled={busy} onclick={() => void commit()}>
                {t('common.save')}
              </Button>
            )}
          </div>
          {refusal && (
            <p class="hotkey-conflict" data-refusal={refusal}>
              {t(refusal === 'editingKey' ? 'settings.hotkeyEditingKey' : 'settings.hotkeyNeedsModifier')}
            </p>
          )}
          {conflict && <p class="hotkey-conflict">{t('settings.hotkeyConflict')}</p>}
        </>
      ) : (
        <div class="hotkey-row">
          <KeyCaps accelerator={current} />
          <Button size="sm" disabled={busy} onclick={() => void change()}>
            {t('settings.hotkeyChange')}
          </Button>
          {current !== defaultHotkey && (
            <Button size="sm" variant="ghost" disabled={busy} onclick={() => void reset()}>
              {t('settings.hotkeyReset')}
            </Button>
          )}
        </div>
      )}
      {error && (
        <p class="hotkey-error" role="alert">
          {error}
        </p>
      )}
      {savedMark && <p class="hotkey-saved">{t('common.saved')}</p>}
    </div>
  );
}
