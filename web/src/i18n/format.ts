import { IntlMessageFormat } from 'intl-messageformat';
import { useEffect, useState } from 'preact/hooks';
import { dictionary, type InterfaceLanguage } from './dictionary';

export type MessageValues = Record<string, string | number>;
export type Translate = (key: string, values?: MessageValues) => string;

// The texts that views insert as markup. Their placeholder values are escaped
// first, so an address or a number from a server never becomes markup.
export const markupKeys: ReadonlySet<string> = new Set([
  'onboarding.hero',
  'onboarding.languagesTitle',
  'onboarding.interfaceLanguageHint',
  'onboarding.signingInTitle',
  'onboarding.checkEmailTitle',
  'onboarding.checkEmailBody',
  'onboarding.signInTitle',
  'onboarding.keyTitle',
  'settings.tokensLeft',
  'settings.authModal.checkEmailBody',
  'ask.savedCountChat',
]);

const compiled = new Map<string, IntlMessageFormat>();

function formatter(lang: InterfaceLanguage, key: string, text: string): IntlMessageFormat {
  const id = `${lang}\u0000${key}`;
  let format = compiled.get(id);
  if (!format) {
    // Tags stay text: the markup texts are inserted as HTML by the view, not parsed here.
    format = new IntlMessageFormat(text, lang, undefined, { ignoreTag: true });
    compiled.set(id, format);
  }
  return format;
}

/**
 * Formats `key` in `lang`; a key missing there (or a language not loaded yet)
 * comes from English, else the key itself.
 */
export function formatKey(lang: InterfaceLanguage, key: string, values?: MessageValues): string {
  let source: InterfaceLanguage = lang;
  let text = dictionary[lang]?.get(key);
  if (text === undefined) {
    source = 'en';
    text = dictionary.en?.get(key);
  }
  if (text === undefined) {
    console.warn(`missing text for ${key}`);
    return key;
  }
  try {
    // A text follows the plural rules of the language it was written in.
    return String(formatter(source, key, text).format(values));
  } catch (error) {
    console.warn(`cannot format ${key}:`, error);
    return text;
  }
}

export function escapeHtml(value: string): string {
  return value
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** A markup text, ready for innerHTML: its own tags kept, every value escaped. */
export function formatMarkup(lang: InterfaceLanguage, key: string, values?: MessageValues): string {
  const escaped: MessageValues = {};
  for (const [name, value] of Object.entries(values ?? {})) {
    escaped[name] = typeof value === 'number' ? value : escapeHtml(String(value));
  }
  return formatKey(lang, key, escaped);
}

// ---- the window's current language and the reactive formatter ----

let current: InterfaceLanguage = 'en';
const listeners = new Set<(lang: InterfaceLanguage) => void>();

export function currentLanguage(): InterfaceLanguage {
  return current;
}

/** Makes `lang` the window's language: texts re-render and the root's `lang` follows. */
export function applyLanguage(lang: InterfaceLanguage): void {
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
  if (lang === current) return;
  current = lang;
  for (const listener of [...listeners]) listener(lang);
}

export const translate: Translate = (key, values) => formatKey(current, key, values);
export const translateMarkup: Translate = (key, values) => formatMarkup(current, key, values);

/** `$t`: the formatter as a store; subscribers get a new formatter at every change. */
export const $t = {
  get: (): Translate => translate,
  subscribe(listener: (t: Translate) => void): () => void {
    const wrapped = () => listener((key, values) => formatKey(current, key, values));
    listeners.add(wrapped);
    listener(translate);
    return () => listeners.delete(wrapped);
  },
};

/** The formatter for a view; the view re-renders when the language changes. */
export function useT(): Translate {
  const [t, setT] = useState<Translate>(() => translate);
  useEffect(() => $t.subscribe((next) => setT(() => next)), []);
  return t;
}
