import en from '../../../i18n/en.json';

export type InterfaceLanguage = 'en' | 'ru';
export const supportedInterfaceLanguages: readonly InterfaceLanguage[] = ['en', 'ru'];

/**
 * Each interface language named in itself: a learner who cannot read the current
 * language must still find their own in the list.
 */
export const interfaceLanguageNames: Readonly<Record<InterfaceLanguage, string>> = { en: 'English', ru: 'Русский' };

type Tree = { [name: string]: string | Tree };

function flatten(tree: Tree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else flatten(value, key, out);
  }
  return out;
}

/**
 * The one dictionary of the program, shared with the core: dotted key -> ICU
 * message. English, the formatter's fallback, is always there; another language
 * comes with `loadDictionary`, so that every page does not parse texts it may
 * never show.
 */
export const dictionary: Partial<Record<InterfaceLanguage, Map<string, string>>> = {
  en: flatten(en as Tree),
};

const sources: Record<Exclude<InterfaceLanguage, 'en'>, () => Promise<{ default: unknown }>> = {
  ru: () => import('../../../i18n/ru.json'),
};
const loading = new Map<InterfaceLanguage, Promise<void>>();

/** Makes `lang`'s texts available; a failed fetch rejects and the next call tries again. */
export function loadDictionary(lang: InterfaceLanguage): Promise<void> {
  if (lang === 'en' || dictionary[lang]) return Promise.resolve();
  let pending = loading.get(lang);
  if (!pending) {
    pending = sources[lang]()
      .then((module) => {
        dictionary[lang] = flatten(module.default as Tree);
      })
      .finally(() => loading.delete(lang));
    loading.set(lang, pending);
  }
  return pending;
}

/** "en" or "ru" for any language code, as the core resolves it. */
export function resolveInterfaceLanguage(code: string | null | undefined): InterfaceLanguage {
  const trimmed = (code ?? '').trim();
  if (!trimmed) return 'en';
  const lower = trimmed.toLowerCase();
  for (const lang of supportedInterfaceLanguages) if (lower === lang) return lang;
  const primary = lower.split(/[-_]/)[0];
  for (const lang of supportedInterfaceLanguages) if (primary === lang) return lang;
  return 'en';
}
