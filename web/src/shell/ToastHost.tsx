import { useEffect, useState } from 'preact/hooks';
import { useT } from '../i18n/format';
import { toastStore, type Toast } from './toast';
import './toast.css';

export function ToastHost() {
  const t = useT();
  const [items, setItems] = useState<Toast[]>(toastStore.items);
  useEffect(() => toastStore.subscribe(setItems), []);
  if (items.length === 0) return null;
  return (
    <div class="toast-host">
      {items.map((toast) => (
        <div key={toast.id} role="alert" class={`toast toast-${toast.type}`}>
          <span class="toast-message">{toast.message}</span>
          <button
            type="button"
            class="toast-close"
            aria-label={t('common.close')}
            onClick={() => toastStore.dismiss(toast.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
