// The main window's frame on a page of its own for the browser tests: "?small"
// renders the small-screen layout. The stand-in bridge keeps the stores the frame
// reads ("profileStore", "profileSwitchGuard"); a test publishes snapshots as the
// core would and sets the practice progress through `__galleryProgress`. "?views"
// puts the real Ask, History and Settings views in the frame instead of a stand-in.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import '../styles/index.css';
import { provide, type PageId, type PracticeProgressView } from '../app/seams';
import { AskView } from '../ask/AskView';
import { HistoryView } from '../history/HistoryView';
import '../history/history.css';
import { Layout } from '../layout';
import { SettingsView } from '../settings/SettingsView';
import '../settings/settings.css';
import { useStore } from '../shell/store';
import { initTheme } from '../theme';
import './gallery.css';
import { installStandInBridge, standInStores } from './standInBridge';

declare global {
  interface Window {
    __galleryPublish?: (store: string, state: Record<string, unknown>) => void;
    __galleryProgress?: (progress: Omit<PracticeProgressView, 'endEarly'> | null) => void;
    __galleryEnded?: number;
  }
}

installStandInBridge();
initTheme();

const { publish, storeGet } = standInStores(
  [
    [
      'profileStore',
      {
        ready: true,
        id: 1,
        profiles: [
          { id: 1, lang_code: 'de', level: 'B1', explanation_lang: 'en' },
          { id: 2, lang_code: 'pt-PT', level: 'A2', explanation_lang: 'en' },
        ],
      },
    ],
    [
      'profileSwitchGuard',
      {
        pendingProfileId: null,
        finishing: false,
        failed: false,
        hasActivePractice: false,
        isFinalizing: false,
        disabled: false,
      },
    ],
    ['interfaceLanguageState', { value: 'en', ready: true }],
  ],
  1,
);

window.__galleryPublish = publish;
window.__galleryEnded = 0;
window.__galleryAnswers = {
  store_get: storeGet,
};

publish('galleryProgress', { progress: null });
window.__galleryProgress = (progress) => publish('galleryProgress', { progress });
provide({
  usePracticeProgress: () => {
    const state = useStore<{ progress: Omit<PracticeProgressView, 'endEarly'> | null }>('galleryProgress');
    const progress = state?.progress;
    return progress ? { ...progress, endEarly: () => (window.__galleryEnded = (window.__galleryEnded ?? 0) + 1) } : null;
  },
});

const small = new URLSearchParams(location.search).has('small');
const realViews = new URLSearchParams(location.search).has('views');

function Frame() {
  const initial = (new URLSearchParams(location.search).get('page') ?? 'ask') as PageId;
  const [page, setPage] = useState<PageId>(initial);
  return (
    <Layout desktop={!small} page={page} navigate={setPage}>
      {realViews && page === 'ask' ? (
        <AskView />
      ) : realViews && page === 'history' ? (
        <HistoryView />
      ) : realViews && page === 'settings' ? (
        <SettingsView />
      ) : (
        <div class="gallery-page" data-page={page}>
          <button type="button" class="gallery-page-button">
            Page {page}
          </button>
        </div>
      )}
    </Layout>
  );
}

const mount = document.getElementById('app');
if (mount) render(<Frame />, mount);
