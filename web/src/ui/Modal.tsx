import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { isDesktop } from '../shell/helpers';
import { useT } from './text';

export interface ModalProps {
  wide?: boolean;
  onclose?: () => void;
  children?: ComponentChildren;
}

/** A dialog over a dimmed overlay: a centred card on the desktop, a bottom sheet elsewhere. */
export function Modal({ wide = false, onclose, children }: ModalProps) {
  const t = useT();
  const desktop = isDesktop();
  // A drag that starts inside the card and is released over the overlay ends in a
  // click on the overlay; only a press that began on the overlay itself closes.
  const pressedOnOverlay = useRef(false);

  return (
    <div
      class={`modal-overlay ${desktop ? 'desktop' : 'sheet'}`}
      onPointerDown={(event) => {
        pressedOnOverlay.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        const closes = pressedOnOverlay.current && event.target === event.currentTarget;
        pressedOnOverlay.current = false;
        if (closes) onclose?.();
      }}
    >
      <div class={`modal-card${wide ? ' wide' : ''}`} role="dialog" aria-modal="true">
        {!desktop && <div class="modal-grabber" aria-hidden="true" />}
        <button type="button" class="modal-close" aria-label={t('common.close')} onClick={() => onclose?.()}>
          ×
        </button>
        <div class="modal-body">{children}</div>
      </div>
    </div>
  );
}
