import type { Translate } from '../i18n/format';

/** How long ago the last sync was, in the interface's words. */
export function formatLastSynced(time: string | null | undefined, t: Translate, now = Date.now(), locale?: string): string {
  if (!time) return t('settings.relative.never');
  const at = new Date(time).getTime();
  if (Number.isNaN(at)) return t('settings.relative.never');
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 45) return t('settings.relative.justNow');
  if (s < 3600) return t('settings.relative.minutesAgo', { count: Math.round(s / 60) });
  if (s < 86400) return t('settings.relative.hoursAgo', { count: Math.round(s / 3600) });
  const d = Math.round(s / 86400);
  if (d === 1) return t('settings.relative.yesterday');
  if (d < 7) return t('settings.relative.daysAgo', { count: d });
  return new Date(at).toLocaleDateString(locale);
}
