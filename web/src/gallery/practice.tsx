// The Practice view for the browser tests. Nothing mounts until the test calls
// `__mountPractice(state)`; `__publish` then changes the session's snapshot as the
// core would, and the stand-in bridge records every command the view sends.
import { render } from 'preact';
import '../styles/index.css';
import { PracticeView } from '../practice/PracticeView';
import { loadDictionary, type InterfaceLanguage } from '../i18n/dictionary';
import { applyLanguage } from '../i18n/format';
import { initTheme, setThemePreference } from '../theme';
import './gallery.css';
import { installStandInBridge, standInStores } from './standInBridge';

declare global {
  interface Window {
    __mountPractice?: (state: Record<string, unknown>, language?: InterfaceLanguage) => Promise<void>;
    __publish?: (store: string, state: Record<string, unknown>) => void;
    __setTheme?: (theme: 'light' | 'dark') => void;
  }
}

installStandInBridge();
initTheme();

const { publish, storeGet } = standInStores([
  ['profileStore', { ready: true, profiles: [{ id: 1, lang_code: 'de', level: 'B1', explanation_lang: 'en' }], id: 1 }],
  ['interfaceLanguageState', { value: 'en', ready: true }],
]);

window.__publish = publish;
window.__setTheme = (theme) => setThemePreference(theme);
window.__galleryAnswers = {
  store_get: storeGet,
  ...window.__galleryAnswers,
};

// The page shows a language once its texts are loaded, as a window does.
window.__mountPractice = async (state, language = 'en') => {
  await loadDictionary(language);
  applyLanguage(language);
  publish('interfaceLanguageState', { value: language, ready: true });
  publish('practiceSession', state);
  render(<PracticeView />, document.getElementById('app')!);
};
