import { useEffect, useRef, useState } from 'preact/hooks';
import { listen } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { platformKind } from '../shell/helpers';
import { useT } from '../i18n/format';
import { Button } from '../ui';
import { formatAccelerator, hotkeyRefusal, keyEventToAccelerator, normalizeAccelerator } from './accelerator';
import { type HotkeyMessage, hotkeyFailureMessage, sayHotkeyMessage } from './hotkeyErrors';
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
// The editor whose recording ended last as the window lost the focus (a grab may
// have taken it); a new recording in any editor clears it.
let endedByBlur: object | null = null;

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
 * Shows a hotkey and records a new one. While it records, the hotkey being edited
 * is not grabbed (its keys must reach this window); the other hotkey keeps
 * working. Every way out of recording leaves a grabbed hotkey behind: the new one
 * once it is stored, else the previous one. Leaving the recorder (the window
 * hidden or left for another program, another field or control used, the editor
 * scrolled out of view or unmounted) ends it as Cancel does, so that no hotkey
 * stays off and no typing is swallowed by a recorder the learner no longer sees.
 * A combination another program holds never reaches the recorder: its grab takes
 * the window's focus, which ends the recording, and the native side tells the page
 * ("hotkey-capture-grabbed"), so the learner reads why.
 */
export function HotkeyCapture({ load, save, which, defaultHotkey, otherLoad }: HotkeyCaptureProps) {
  const t = useT();
  const [current, setCurrent] = useState(defaultHotkey);
  const [pending, setPending] = useState<string | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [savedMark, setSavedMark] = useState(false);
  const [error, setError] = useState<HotkeyMessage | null>(null);
  const [busy, setBusy] = useState(false);

  const root = useRef<HTMLDivElement>(null);
  // Read by the listeners and at unmount, which see no fresh state.
  const currentRef = useRef(current);
  currentRef.current = current;
  const capturingRef = useRef(false);
  const identity = useRef({});
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  const mounted = useRef(true);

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
      }
    };
  }, []);

  useEffect(
    () =>
      listen('hotkey-capture-grabbed', () => {
        if (capturingRef.current) void cancel();
        else if (endedByBlur !== identity.current) return;
        endedByBlur = null;
        setError({ key: 'settings.hotkeyGrabbed' });
      }),
    [],
  );

  useEffect(() => {
    if (!capturing) return;
    const onKey = (event: KeyboardEvent) => {
      if (!capturingRef.current) return;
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
    const leave = () => void cancel();
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') leave();
    };
    // The window's own blur, as the learner goes to another program (a field's blur does not bubble).
    const onWindowBlur = (event: FocusEvent) => {
      if (event.target !== window) return;
      endedByBlur = identity.current;
      leave();
    };
    const onOutside = (event: Event) => {
      const node = root.current;
      if (node && event.target instanceof Node && !node.contains(event.target)) leave();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', leave);
    window.addEventListener('blur', onWindowBlur);
    document.addEventListener('focusin', onOutside, true);
    document.addEventListener('pointerdown', onOutside, true);
    // Scrolled out of view, it ends once it has been seen, not while it is still being scrolled to.
    let seen = false;
    const observer =
      typeof IntersectionObserver === 'function'
        ? new IntersectionObserver((entries) => {
            for (const entry of entries) {
              if (entry.isIntersecting) seen = true;
              else if (seen) leave();
            }
          })
        : null;
    if (root.current) observer?.observe(root.current);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', leave);
      window.removeEventListener('blur', onWindowBlur);
      document.removeEventListener('focusin', onOutside, true);
      document.removeEventListener('pointerdown', onOutside, true);
      observer?.disconnect();
    };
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
  }

  /** Grabs `previous` again after a failed change; the first failure is the one shown. */
  async function restore(previous: string, failure: HotkeyMessage) {
    setError(failure);
    try {
      await registerHotkey(which, previous);
    } catch (again) {
      getLogger().child('hotkey').warn('failed to register hotkey again', errorText(again));
    }
  }

  async function change() {
    if (capturingRef.current || busy) return;
    setError(null);
    endedByBlur = null;
    // Recording starts at once: whatever ends it from now on grabs the hotkey again,
    // after this release (the native side takes the calls in order).
    capturingRef.current = true;
    setPending(null);
    setConflict(false);
    setCapturing(true);
    root.current?.scrollIntoView({ block: 'nearest' });
    try {
      await unregisterHotkey(which);
    } catch {
      // Not grabbed, or already gone: recording goes on either way.
    }
  }

  async function cancel() {
    if (!capturingRef.current) return;
    leaveCapturing();
    const accelerator = currentRef.current;
    try {
      await registerHotkey(which, accelerator);
    } catch (failure) {
      if (mounted.current) setError(hotkeyFailureMessage(failure, accelerator, platformKind()));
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
          setError({ text: errorText(failure) });
          return;
        }
        const platform = platformKind();
        if (normalizeAccelerator(other, platform) === normalizeAccelerator(next, platform)) {
          setConflict(true);
          return;
        }
      }
      // Left while the other hotkey was read: the recording ended as Cancel does.
      if (!capturingRef.current) return;
      const previous = currentRef.current;
      leaveCapturing();
      try {
        await registerHotkey(which, next);
      } catch (failure) {
        await restore(previous, hotkeyFailureMessage(failure, next, platformKind()));
        return;
      }
      try {
        await save(next);
      } catch (failure) {
        await restore(previous, { text: errorText(failure) });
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
        await restore(previous, hotkeyFailureMessage(failure, defaultHotkey, platformKind()));
        return;
      }
      try {
        await save(defaultHotkey);
      } catch (failure) {
        await restore(previous, { text: errorText(failure) });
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
    <div class="hotkey-capture" data-hotkey={which} ref={root}>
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
          {sayHotkeyMessage(t, error)}
        </p>
      )}
      {savedMark && <p class="hotkey-saved">{t('common.saved')}</p>}
    </div>
  );
}
