import { currentLanguage } from './format';

declare global {
  interface Window {
    /** The user's locale for dates as a language tag, handed over by the program; null without one. */
    __QUORVO_DATE_LOCALE__?: string | null;
  }
}

/**
 * The locale that dates and times are written in: the user's (LC_ALL, else LC_TIME,
 * else LANG, read by the program, as the web view ignores them), else the interface
 * language.
 */
export function dateLocale(): string {
  const tag = typeof window === 'undefined' ? undefined : window.__QUORVO_DATE_LOCALE__;
  if (tag) {
    try {
      const [supported] = Intl.DateTimeFormat.supportedLocalesOf([tag]);
      if (supported) return supported;
    } catch {
      // Not a language tag: the interface language writes the dates.
    }
  }
  return currentLanguage();
}
