import { invoke, isDesktop as bridgeIsDesktop } from './bridge';
import { getLogger } from './logger';

/** Writes text to the clipboard by the first path that works; never throws. */
export async function copyText(text: string): Promise<boolean> {
  const log = getLogger().child('clipboard');
  try {
    await invoke('plugin:clipboard-manager|write_text', { text });
    return true;
  } catch (error) {
    log.warn('native clipboard write failed, using fallback', { error: String(error) });
  }
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (error) {
      log.warn('navigator.clipboard fallback failed', { error: String(error) });
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.cssText = 'position: fixed; opacity: 0; top: 0; left: 0';
  document.body.appendChild(area);
  try {
    area.focus();
    area.select();
    const copied = document.execCommand('copy');
    if (!copied) log.error('clipboard copy failed on all paths');
    return copied;
  } catch (error) {
    log.error('clipboard copy failed on all paths', { error: String(error) });
    return false;
  } finally {
    area.remove();
  }
}

/** Shows, then focuses, a window (by default this page's own); failures are silent. */
export async function showMainWindow(label?: string): Promise<void> {
  try {
    const args = label ? { label } : {};
    await invoke('plugin:window|show', args);
    await invoke('plugin:window|set_focus', args);
  } catch {
    // Nothing to do: the window stays as it was.
  }
}

let desktop: boolean | undefined;
/** True when the page runs inside the desktop program. The first answer is kept. */
export function isDesktop(): boolean {
  desktop ??= bridgeIsDesktop();
  return desktop;
}

export type PlatformKind = 'mac' | 'windows' | 'linux';
let platform: PlatformKind | undefined;
/** The operating system family, from the web view's user agent. The first answer is kept. */
export function platformKind(): PlatformKind {
  if (!platform) {
    const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
    platform = agent.includes('Mac') ? 'mac' : agent.includes('Win') ? 'windows' : 'linux';
  }
  return platform;
}

export const learningLanguages = ['en', 'ru', 'pt-PT', 'pt-BR', 'es', 'de', 'fr', 'nl'] as const;
export type LearningLanguage = (typeof learningLanguages)[number];

const LANGUAGE_LABELS: Record<LearningLanguage, string> = {
  en: 'English',
  ru: 'Russian',
  'pt-PT': 'Portuguese',
  'pt-BR': 'Brazilian Portuguese',
  es: 'Spanish',
  de: 'German',
  fr: 'French',
  nl: 'Dutch',
};

export const languageOptions = learningLanguages.map((value) => ({
  value,
  label: LANGUAGE_LABELS[value],
}));

export const cefrLevels = [
  { code: 'A1', label: 'Beginner' },
  { code: 'A2', label: 'Elementary' },
  { code: 'B1', label: 'Intermediate' },
  { code: 'B2', label: 'Upper-int.' },
  { code: 'C1', label: 'Advanced' },
  { code: 'C2', label: 'Proficient' },
] as const;

/**
 * A profile's language by name. Another device may have written a language tag
 * the dictionary does not name ("zh-Hant", "es-419"): it is shown as it stands.
 */
export function languageName(t: (key: string) => string, code: string): string {
  const key = `languageNames.${code}`;
  const name = t(key);
  return name === key ? code : name;
}

export function shortLanguageCode(code: string): string {
  if (code === 'pt-PT') return 'PT';
  if (code === 'pt-BR') return 'BR';
  return code.slice(0, 2).toUpperCase();
}

export function hasTranslation(result: { translation?: string | null } | null | undefined): boolean {
  return (result?.translation ?? '').trim() !== '';
}
