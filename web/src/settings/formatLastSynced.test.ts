import { expect, test } from 'vitest';
import { formatKey } from '../i18n/format';
import { formatLastSynced } from './formatLastSynced';

const t = (key: string, values?: Record<string, string | number>) => formatKey('en', key, values);
const now = Date.parse('2026-03-20T12:00:00Z');
const ago = (s: number) => new Date(now - s * 1000).toISOString();

test.each([
  ['never', null, 'never'],
  ['unparsable', 'not a time', 'never'],
  ['44 s', ago(44), 'just now'],
  ['45 s', ago(45), '1 minute ago'],
  ['3,570 s', ago(3570), '60 minutes ago'],
  ['3,600 s', ago(3600), '1 hour ago'],
  ['86,400 s', ago(86400), 'yesterday'],
  ['129,600 s', ago(129600), '2 days ago'],
  ['in the future', ago(-30), 'just now'],
])('%s', (_name, time, expected) => {
  expect(formatLastSynced(time, t, now)).toBe(expected);
});

test('a week ago is the date in the locale', () => {
  expect(formatLastSynced(ago(604800), t, now, 'en-US')).toBe(new Date(now - 604800000).toLocaleDateString('en-US'));
});
