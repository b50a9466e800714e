// The logs window and the update prompt for the browser tests. Nothing mounts
// until the test has set its answers and calls `__mount(view)`, so the first
// load of the logs window already meets them. The updater's state arrives as
// store snapshots, as the core publishes them.
import { render } from 'preact';
import '../styles/index.css';
import { LogsWindow } from '../logs/LogsWindow';
import { initTheme } from '../theme';
import { UpdatePrompt } from '../update/UpdatePrompt';
import './gallery.css';
import { installStandInBridge } from './standInBridge';

declare global {
  interface Window {
    __mount?: (view: 'logs' | 'update') => void;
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

window.__mount = (view) => {
  const root = document.getElementById('app')!;
  render(view === 'logs' ? <LogsWindow /> : <UpdatePrompt />, root);
};
