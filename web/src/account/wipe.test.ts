import { beforeAll, describe, expect, test } from 'vitest';
import { loadDictionary } from '../i18n/dictionary';
import { formatKey } from '../i18n/format';
import { readHeldWipe } from './WipeConfirm';

describe('the held wipe as the core publishes it', () => {
  test.each([
    [{ pendingRows: 3 }, 3],
    [{ pendingRows: null }, null],
    [{ pendingRows: 0 }, null],
    [{ pendingRows: '3' }, null],
    [{}, null],
    [null, null],
  ])('%j -> %j', (raw, rows) => {
    expect(readHeldWipe(raw)).toBe(rows);
  });
});

describe('the question counts the unsent changes in both languages', () => {
  beforeAll(() => loadDictionary('ru'));
  test.each([
    ['en', 1, '1 change made'],
    ['en', 5, '5 changes made'],
    ['ru', 1, '1 изменение, сделанное'],
    ['ru', 3, '3 изменения, сделанные'],
    ['ru', 5, '5 изменений, сделанных'],
    ['ru', 21, '21 изменение, сделанное'],
  ] as const)('%s, %d', (lang, count, start) => {
    expect(formatKey(lang, 'account.wipe.body', { count }).startsWith(start)).toBe(true);
  });
});
