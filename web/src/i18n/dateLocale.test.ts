import { afterEach, expect, test, vi } from 'vitest';
import { dateLocale } from './dateLocale';
import { applyLanguage } from './format';
import { formatHistoryDate } from '../history/text';
import { formatLastSynced } from '../settings/formatLastSynced';

// Dates read the same in every test run, wherever it runs.
vi.stubEnv('TZ', 'UTC');

afterEach(() => {
  window.__QUORVO_DATE_LOCALE__ = undefined;
  applyLanguage('en');
});

test.each([
  ['en-US', 'Mar 1, 03:04 PM', '2/22/2026'],
  ['en-GB', '1 Mar, 15:04', '22/02/2026'],
  ['de-DE', '1. März, 15:04', '22.2.2026'],
  ['ru-RU', '1 мар., 15:04', '22.02.2026'],
  ['fr-FR', '1 mars, 15:04', '22/02/2026'],
])('the user locale %s writes the History date and an older "last synced" its way', (tag, history, synced) => {
  window.__QUORVO_DATE_LOCALE__ = tag;
  expect(dateLocale()).toBe(tag);
  expect(formatHistoryDate('2026-03-01 15:04:00', dateLocale())).toBe(history);
  const t = (key: string) => key;
  expect(formatLastSynced('2026-02-22T15:04:00Z', t, Date.parse('2026-03-01T15:04:00Z'), dateLocale())).toBe(synced);
});

test.each([
  ['no locale', null],
  ['not a tag', 'en-US-'],
  ['a locale the engine does not know', 'xx-YY'],
])('%s: the interface language writes the dates', (_name, tag) => {
  window.__QUORVO_DATE_LOCALE__ = tag;
  expect(dateLocale()).toBe('en');
  applyLanguage('ru');
  expect(dateLocale()).toBe('ru');
});
