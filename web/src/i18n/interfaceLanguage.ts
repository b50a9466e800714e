import { invoke, listen } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { readStore, subscribeStore } from '../shell/store';
import { loadDictionary, resolveInterfaceLanguage, type InterfaceLanguage } from './dictionary';
import { applyLanguage, currentLanguage } from './format';

// The core owns the interface language (store "interfaceLanguageState"); each
// window renders it and follows "interface-language-changed".
interface LanguageSnapshot {
  value: string;
  ready: boolean;
}

let ready = false;
let requests = 0;

// Applies `lang` once its texts are there, so that a window never shows a mix of
// languages; when the language changes again meanwhile, the newer one wins.
async function show(lang: InterfaceLanguage): Promise<void> {
  const request = ++requests;
  try {
    await loadDictionary(lang);
  } catch (error) {
    getLogger().child('i18n').warn('interface language texts unavailable', { lang, error: String(error) });
  }
  if (request === requests) applyLanguage(lang);
}

export const interfaceLanguageState = {
  get value(): InterfaceLanguage {
    return currentLanguage();
  },
  get ready(): boolean {
    return ready;
  },

  async init(): Promise<void> {
    const snapshot = await readStore<LanguageSnapshot>('interfaceLanguageState');
    const resolved = resolveInterfaceLanguage(snapshot.value);
    await show(resolved);
    ready = true;
    try {
      listen<unknown>('interface-language-changed', (payload) => {
        if (typeof payload !== 'string') return;
        const next = resolveInterfaceLanguage(payload);
        void show(next);
        getLogger()
          .child('i18n')
          .debug('interface language applied from another window', { resolved: next });
      });
      subscribeStore<LanguageSnapshot>('interfaceLanguageState', (state) => {
        if (state && typeof state.value === 'string') void show(resolveInterfaceLanguage(state.value));
      });
    } catch {
      // Listening is best effort: the window keeps its language.
    }
    getLogger().child('i18n').debug('interface language resolved', { resolved });
  },

  /** Saves, applies and announces the language; rejects with the save's failure. */
  async set(lang: string): Promise<void> {
    const resolved = await invoke<string>('interface_language_set', { lang });
    await show(resolveInterfaceLanguage(resolved));
    getLogger().child('i18n').debug('interface language set', { next: lang, resolved });
  },

  async seedFromProfileIfUnset(lang: string | null | undefined): Promise<void> {
    if (!lang) return;
    const seeded = await invoke<boolean>('interface_language_seed', { lang });
    if (seeded) getLogger().child('i18n').debug('seeded interface language from profile', { profileLang: lang });
  },
};
