// The logs window and the update prompt for the browser tests. Nothing mounts
// until the test has set its answers and calls `__mount(view)`, so the first
// load of the logs window already meets them. The updater's state arrives as
// store snapshots, as the core publishes them.
import { render } from 'preact';
import '../styles/index.css';
import { loadDictionary, type InterfaceLanguage } from '../i18n/dictionary';
import { applyLanguage } from '../i18n/format';
import { LogsWindow } from '../logs/LogsWindow';
import { initTheme } from '../theme';
import { UpdatePrompt } from '../update/UpdatePrompt';
import './gallery.css';
import { installStandInBridge } from './standInBridge';

declare global {
  interface Window {
    __mount?: (view: 'logs' | 'update', language?: InterfaceLanguage) => Promise<void>;
    __copied?: string[];
  }
}

installStandInBridge();
initTheme();
window.__copied = [];
window.__galleryAnswers = {
  store_get: ({ store }) => ({ store, version: 0, state: {} }),
  'plugin:clipboard-manager|write_text': ({ text }) => {
    window.__copied!.push(String(text));
    return null;
  },
  ...window.__galleryAnswers,
};

window.__mount = async (view, language = 'en') => {
  await loadDictionary(language);
  applyLanguage(language);
  const root = document.getElementById('app')!;
  render(view === 'logs' ? <LogsWindow /> : <UpdatePrompt />, root);
};
