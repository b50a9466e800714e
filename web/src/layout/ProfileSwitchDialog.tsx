import { useEffect, useRef } from 'preact/hooks';
import { useT } from '../i18n/format';
import { cancelSwitch, confirmSwitch, type SwitchGuardView } from './switchGuard';

/**
 * Asks before a profile switch ends the running practice session. Only its two
 * buttons end it: no close button, no Escape, no click on the overlay.
 */
export function ProfileSwitchDialog({ guard, returnFocus }: { guard: SwitchGuardView; returnFocus: Element | null }) {
  const t = useT();
  const dialog = useRef<HTMLDivElement>(null);

  // The focus goes into the dialog once it is rendered, and back where it was after
  // (taken before the window behind became inert, which drops its focus).
  useEffect(() => {
    enabledButtons(dialog.current)[0]?.focus();
    return () => {
      // The window behind is still inert while the dialog goes: give the focus back
      // once it is not.
      const target = returnFocus as HTMLElement | null;
      if (target) setTimeout(() => target.isConnected && target.focus(), 0);
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      event.preventDefault();
      return;
    }
    if (event.key !== 'Tab') return;
    const buttons = enabledButtons(dialog.current);
    if (buttons.length === 0) return;
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !buttons.includes(active as HTMLButtonElement))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !buttons.includes(active as HTMLButtonElement))) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div class="switch-overlay">
      <div
        ref={dialog}
        class="switch-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="switch-dialog-title"
        onKeyDown={onKeyDown}
      >
        <h2 id="switch-dialog-title" class="switch-dialog-title">
          {t('practice.switchProfileTitle')}
        </h2>
        <p class="switch-dialog-help">{t('practice.switchProfileHelp')}</p>
        {guard.failed && (
          <p class="switch-dialog-error" role="alert">
            {t('practice.switchProfileFailed')}
          </p>
        )}
        <div class="switch-dialog-actions">
          <button type="button" class="switch-keep" disabled={guard.finishing} onClick={cancelSwitch}>
            {t('practice.keepPracticing')}
          </button>
          <button type="button" class="switch-confirm" disabled={guard.disabled} onClick={confirmSwitch}>
            {guard.finishing ? t('practice.finishingSession') : t('practice.finishAndSwitchLanguage')}
          </button>
        </div>
      </div>
    </div>
  );
}

function enabledButtons(root: HTMLElement | null): HTMLButtonElement[] {
  if (!root) return [];
  return Array.from(root.querySelectorAll('button')).filter((button) => !button.disabled);
}
