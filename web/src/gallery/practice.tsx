// The Practice view for the browser tests. Nothing mounts until the test calls
// `__mountPractice(state)`; `__publish` then changes the session's snapshot as the
// core would, and the stand-in bridge records every command the view sends.
import { render } from 'preact';
import '../styles/index.css';
import { PracticeView } from '../practice/PracticeView';
import { initTheme } from '../theme';
import './gallery.css';
import { installStandInBridge, standInStores } from './standInBridge';

declare global {
  interface Window {
    __mountPractice?: (state: Record<string, unknown>, language?: string) => void;
    __publish?: (store: string, state: Record<string, unknown>) => void;
  }
}

installStandInBridge();
initTheme();

const { publish, storeGet } = standInStores([
  ['profileStore', { ready: true, profiles: [{ id: 1, lang_code: 'de', level: 'B1', explanation_lang: 'en' }], id: 1 }],
  ['interfaceLanguageState', { value: 'en', ready: true }],
]);

window.__publish = publish;
window.__galleryAnswers = {
  store_get: storeGet,
  ...window.__galleryAnswers,
};

window.__mountPractice = (state, language = 'en') => {
  publish('interfaceLanguageState', { value: language, ready: true });
  publish('practiceSession', state);
  render(<PracticeView />, document.getElementById('app')!);
};
