import { useT } from '../i18n/format';
import { getLogger } from '../shell/logger';
import { Button } from '../ui';
import { updateErrorText, updaterStore, useUpdater } from './updater';
import './update.css';

function report(action: string) {
  return (error: unknown) => getLogger().child('updater').warn(`${action} failed`, { error: String(error) });
}

/** Offers a downloaded (or failed) update over the whole window while the core asks for it. */
export function UpdatePrompt() {
  const t = useT();
  const state = useUpdater();
  if (!state.shouldPrompt) return null;
  const failed = state.status === 'error';
  return (
    <div class="update-overlay">
      <div class="update-card" role="dialog" aria-modal="true" aria-labelledby="update-title">
        <h2 id="update-title" class="update-title">
          {t('update.title', { version: state.version ?? '' })}
        </h2>
        {state.notes && <pre class="update-notes">{state.notes}</pre>}
        {failed && state.error && <p class="update-error">{updateErrorText(state, t)}</p>}
        <div class="update-actions">
          <Button variant="secondary" onclick={() => updaterStore.dismiss().catch(report('dismiss'))}>
            {t('update.later')}
          </Button>
          <Button
            variant="primary"
            disabled={state.installing}
            onclick={() => updaterStore.apply().catch(report('apply'))}
          >
            {failed ? t('update.retry') : t('update.restartInstall')}
          </Button>
        </div>
      </div>
    </div>
  );
}
