import en from '../../../i18n/en.json';
import ru from '../../../i18n/ru.json';

export type InterfaceLanguage = 'en' | 'ru';
export const supportedInterfaceLanguages: readonly InterfaceLanguage[] = ['en', 'ru'];

type Tree = { [name: string]: string | Tree };

function flatten(tree: Tree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else flatten(value, key, out);
  }
  return out;
}

/** The one dictionary of the program, shared with the core: dotted key -> ICU message. */
export const dictionary: Record<InterfaceLanguage, Map<string, string>> = {
  en: flatten(en as Tree),
  ru: flatten(ru as Tree),
};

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
