// History, bulk entry, Settings and the feedback dialog for the browser tests.
// Nothing mounts until the test has set its answers and calls `__mountRecords(view)`.
// The stand-in bridge keeps the stores the views read and publishes a new
// snapshot whenever a test changes one, as the core would.
import { render } from 'preact';
import '../styles/index.css';
import { BulkAddModal } from '../history/BulkAddModal';
import { bulkAddModal } from '../history/bulkAddModal';
import { HistoryView } from '../history/HistoryView';
import '../history/history.css';
import { FeedbackModal } from '../feedback/FeedbackModal';
import { loadDictionary, type InterfaceLanguage } from '../i18n/dictionary';
import { applyLanguage } from '../i18n/format';
import { feedbackModalStore } from '../feedback/feedbackModalStore';
import '../feedback/feedback.css';
import { SettingsView } from '../settings/SettingsView';
import '../settings/settings.css';
import { initTheme } from '../theme';
import './gallery.css';
import { installStandInBridge, standInStores } from './standInBridge';

declare global {
  interface Window {
    __mountRecords?: (view: 'history' | 'bulk' | 'settings' | 'feedback', language?: InterfaceLanguage) => Promise<void>;
    __publish?: (store: string, state: Record<string, unknown>) => void;
    __feedbackStore?: typeof feedbackModalStore;
  }
}

installStandInBridge();
initTheme();

const { publish, storeGet } = standInStores([
  ['profileStore', { ready: true, profiles: [{ id: 1, lang_code: 'en', level: 'B1', explanation_lang: 'en' }], id: 1 }],
  ['authStore', { user: null, isAuthenticated: false, initializing: false, callbackError: null }],
  ['settings', { autoPaste: true, showPopup: true, model: '' }],
  ['interfaceLanguageState', { value: 'en', ready: true }],
]);

window.__publish = publish;
window.__feedbackStore = feedbackModalStore;
window.__galleryAnswers = {
  store_get: storeGet,
  settings_set: ({ key, value }) => {
    publish('settings', { [String(key)]: value });
    return null;
  },
  ...window.__galleryAnswers,
};

window.__mountRecords = async (view, language = 'en') => {
  await loadDictionary(language);
  applyLanguage(language);
  const root = document.getElementById('app')!;
  if (view === 'bulk') bulkAddModal.show();
  if (view === 'feedback') feedbackModalStore.show();
  const body =
    view === 'history' ? (
      <HistoryView />
    ) : view === 'settings' ? (
      <div style={{ height: '760px' }}>
        <SettingsView />
      </div>
    ) : view === 'bulk' ? (
      <BulkAddModal />
    ) : (
      <FeedbackModal />
    );
  render(body, root);
};
