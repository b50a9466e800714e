// The first-run flow and the sign-in dialog on one page for the browser tests.
// The stand-in bridge keeps the stores the views read ("authStore", "authModal",
// "syncStore", "profileStore") and publishes a new snapshot whenever a test or a
// command changes one; a test replaces any answer through `__galleryAnswers`.
import { render } from 'preact';
import '../styles/index.css';
import { OnboardingView } from '../account/OnboardingView';
import { SignInModal } from '../account/SignInModal';
import { initTheme } from '../theme';
import { Button } from '../ui';
import './gallery.css';
import { installStandInBridge, standInStores } from './standInBridge';

declare global {
  interface Window {
    /** Replaces a store's state and publishes it as the core would. */
    __galleryPublish?: (store: string, state: Record<string, unknown>) => void;
    __galleryStoreState?: (store: string) => Record<string, unknown>;
    /** What `auth_retry_at` answers: the cooldown deadline in ms since the epoch. */
    __galleryRetryAt?: number;
    __galleryActivated?: number;
  }
}

installStandInBridge();
initTheme();

const { stores, publish, storeGet } = standInStores([
  ['authStore', { user: null, isAuthenticated: false, initializing: false, callbackError: null }],
  ['authModal', { isOpen: false }],
  ['syncStore', { isSyncing: false }],
  ['profileStore', { ready: true, profiles: [], id: null }],
  ['interfaceLanguageState', { value: 'en', ready: true }],
], 1);

let nextProfileId = 1;
window.__galleryPublish = publish;
window.__galleryStoreState = (store) => ({ ...(stores.get(store)?.state ?? {}) });
window.__galleryRetryAt = 0;
window.__galleryActivated = 0;
window.__galleryAnswers = {
  store_get: storeGet,
  auth_retry_at: () => window.__galleryRetryAt ?? 0,
  auth_modal_show: () => {
    publish('authModal', { isOpen: true });
    return null;
  },
  auth_modal_hide: () => {
    publish('authModal', { isOpen: false });
    return null;
  },
  interface_language_set: ({ lang }) => lang,
  profiles_add: () => nextProfileId++,
};

function Account() {
  return (
    <div class="gallery">
      <h1 class="serif">Quorvo account</h1>
      <div class="gallery-row">
        <Button size="sm" class="gallery-open-signin" onclick={() => window.__galleryAnswers?.auth_modal_show?.({})}>
          Open sign-in
        </Button>
      </div>
      <section
        class="gallery-section"
        style={{ height: '720px', padding: 0, overflow: 'hidden' }}
        data-testid="onboarding"
      >
        <OnboardingView onactivate={() => (window.__galleryActivated = (window.__galleryActivated ?? 0) + 1)} />
      </section>
      <SignInModal />
    </div>
  );
}

const mount = document.getElementById('app');
if (mount) render(<Account />, mount);
