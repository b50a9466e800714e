import { useState } from 'preact/hooks';
import { useT } from '../i18n/format';
import { invoke } from '../shell/bridge';
import { useStore } from '../shell/store';
import { Button, Modal } from '../ui';
import { auth, failureText } from './auth';
import './account.css';

/** The unsent rows of the former account while the core holds its wipe, else null. */
export function readHeldWipe(raw: unknown): number | null {
  const rows = raw && typeof raw === 'object' ? (raw as { pendingRows?: unknown }).pendingRows : null;
  return typeof rows === 'number' && Number.isFinite(rows) && rows > 0 ? rows : null;
}

/**
 * Another account signed in while the former one still has changes that never
 * reached the server. Nothing is deleted until the learner says so; signing out
 * keeps them for the former account.
 */
export function WipeConfirm() {
  const raw = useStore<unknown>('accountWipe');
  // A closed question comes back with the core's next answer (the next sync asks again).
  const [dismissed, setDismissed] = useState<unknown>(undefined);
  const rows = readHeldWipe(raw);
  if (rows === null || raw === dismissed) return null;
  return <WipeDialog key={rows} rows={rows} onclose={() => setDismissed(raw)} />;
}

function WipeDialog({ rows, onclose }: { rows: number; onclose: () => void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const act = async (step: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await step();
    } catch (failure) {
      setError(failureText(failure));
    }
    setBusy(false);
  };

  return (
    <Modal onclose={onclose}>
      <div class="wipe-confirm" data-screen="wipe">
        <h2 class="serif signin-title">{t('account.wipe.title')}</h2>
        <p class="signin-body" data-testid="wipe-body">
          {t('account.wipe.body', { count: rows })}
        </p>
        {error && (
          <p class="account-error" data-error="wipe" role="alert">
            {error}
          </p>
        )}
        <Button variant="primary" class="full" disabled={busy} onclick={() => act(() => invoke('sync_confirm_wipe'))}>
          {t('account.wipe.confirm')}
        </Button>
        <Button variant="ghost" class="full" disabled={busy} onclick={() => act(() => auth.signOut())}>
          {t('account.wipe.signOut')}
        </Button>
      </div>
    </Modal>
  );
}

/**
 * The held wipe where Settings shows the sync's state: it is not an expired
 * session (the learner is signed in), and its answer is the one the question
 * asks for. Signing out, the other answer, is the account row's own button.
 */
export function HeldWipeNotice({ rows }: { rows: number }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await invoke('sync_confirm_wipe');
    } catch (failure) {
      setError(failureText(failure));
    }
    setBusy(false);
  };
  return (
    <div class="sync-error held" data-testid="held-wipe">
      <p>
        <strong>{t('account.wipe.title')}</strong>
      </p>
      <p>{t('account.wipe.body', { count: rows })}</p>
      {error && (
        <p class="account-error" data-error="wipe" role="alert">
          {error}
        </p>
      )}
      <Button size="sm" variant="primary" disabled={busy} onclick={confirm}>
        {t('account.wipe.confirm')}
      </Button>
    </div>
  );
}
