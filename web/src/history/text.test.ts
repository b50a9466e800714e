import { describe, expect, test } from 'vitest';
import { barPercents, bulkItems, cutText, parseStoredTime } from './text';

describe('cuts', () => {
  test.each([
    ['80 units stay whole', 'a'.repeat(80), 80, 'a'.repeat(80)],
    ['81 units are cut to 80 and an ellipsis', 'a'.repeat(81), 80, `${'a'.repeat(80)}…`],
    ['a pair across the cut goes whole to the next side', `${'a'.repeat(79)}😀b`, 80, `${'a'.repeat(79)}…`],
    ['a pair just before the cut stays', `${'a'.repeat(78)}😀bb`, 80, `${'a'.repeat(78)}😀…`],
    ['60 for saved entries', `${'x'.repeat(59)}😀`, 60, `${'x'.repeat(59)}…`],
  ])('%s', (_name, text, limit, expected) => {
    expect(cutText(text, limit)).toBe(expected);
  });
});

test('bars of grammar 3 and meaning 1 are 75% and 25%; no rows no bars', () => {
  expect(barPercents([{ category: 'grammar', count: 3 }, { category: 'meaning', count: 1 }])).toEqual([75, 25]);
  expect(barPercents([{ category: 'grammar', count: 0 }])).toEqual([0]);
});

test('stored times without "T" are UTC', () => {
  expect(parseStoredTime('2026-03-01 10:20:30').toISOString()).toBe('2026-03-01T10:20:30.000Z');
  expect(parseStoredTime('2026-03-01T10:20:30.000Z').toISOString()).toBe('2026-03-01T10:20:30.000Z');
});

test('bulk items: blank lines, case and spacing count once; 150 lines give 100 and a cap', () => {
  expect(bulkItems('Apple\r\n\n  apple \nBig   Cat\nbig cat\n')).toEqual({ items: ['Apple', 'Big   Cat'], capped: false });
  const many = Array.from({ length: 150 }, (_, i) => `word ${i}`).join('\n');
  const { items, capped } = bulkItems(many);
  expect(items).toHaveLength(100);
  expect(items[99]).toBe('word 99');
  expect(capped).toBe(true);
});
