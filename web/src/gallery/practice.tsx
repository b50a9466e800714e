// The Practice view for the browser tests. Nothing mounts until the test calls
// `__mountPractice(state)`; `__publish` then changes the session's snapshot as the
// core would, and the stand-in bridge records every command the view sends.
import { render } from 'preact';
import '../styles/index.css';
import { PracticeView } from '../practice/PracticeView';
import { initTheme } from '../theme';
import './gallery.css';
import { installStandInBridge } from './standInBridge';

declare global {
  interface Window {
    __mountPractice?: (state: Record<string, unknown>, language?: string) => void;
    __publish?: (store: string, state: Record<string, unknown>) => void;
  }
}

installStandInBridge();
initTheme();

const stores = new Map<string, { version: number; state: Record<string, unknown> }>([
  ['profileStore', { version: 1, state: { ready: true, profiles: [{ id: 1, lang_code: 'de', level: 'B1', explanation_lang: 'en' }], id: 1 } }],
  ['interfaceLanguageState', { version: 1, state: { value: 'en', ready: true } }],
]);

function publish(store: string, state: Record<string, unknown>): void {
  const held = stores.get(store) ?? { version: 0, state: {} };
  const next = { version: held.version + 1, state: { ...held.state, ...state } };
  stores.set(store, next);
  window.__quorvoDispatch?.('store-changed', { store, ...next });
}

window.__publish = publish;
window.__galleryAnswers = {
  store_get: ({ store }) => {
    const held = stores.get(String(store)) ?? { version: 0, state: {} };
    return { store, version: held.version, state: held.state };
  },
  ...window.__galleryAnswers,
};

window.__mountPractice = (state, language = 'en') => {
  publish('interfaceLanguageState', { value: language, ready: true });
  publish('practiceSession', state);
  render(<PracticeView />, document.getElementById('app')!);
};
