import { render } from 'preact';
import '../styles/index.css';
import { loadDictionary, type InterfaceLanguage } from '../i18n/dictionary';
import { applyLanguage } from '../i18n/format';
import { initTheme } from '../theme';
import { Gallery } from './Gallery';
import './gallery.css';
import { installStandInBridge } from './standInBridge';

declare global {
  interface Window {
    __applyLanguage?: (lang: InterfaceLanguage) => Promise<void>;
  }
}

installStandInBridge();
initTheme();
window.__applyLanguage = async (lang) => {
  await loadDictionary(lang);
  applyLanguage(lang);
};
const mount = document.getElementById('app');
if (mount) render(<Gallery />, mount);
