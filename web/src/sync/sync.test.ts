import { describe, expect, test } from 'vitest';
import { readSyncState, refusedText } from './sync';

describe('the published sync state', () => {
  const noneHeld = { waiting: 0, unfit: 0, tooLarge: 0, conflict: 0 };
  const initial = {
    isSyncing: false,
    lastSyncAt: null,
    pendingCount: 0,
    rejectedCount: 0,
    unsentCount: 0,
    refused: [],
    held: noneHeld,
    catchingUp: false,
    lastError: null,
  };
  test.each([
    ['nothing yet', undefined, initial],
    ['not an object', 'x', initial],
    [
      'a run in flight with rows waiting',
      { isSyncing: true, lastSyncAt: '2026-01-01T10:00:00.000Z', pendingCount: 12, lastError: null },
      { ...initial, isSyncing: true, lastSyncAt: '2026-01-01T10:00:00.000Z', pendingCount: 12 },
    ],
    [
      'a schema error keeps its code',
      { isSyncing: false, pendingCount: 3, lastError: { kind: 'schema', message: 'm', code: 'PGRST204' } },
      { ...initial, pendingCount: 3, lastError: { kind: 'schema', message: 'm', code: 'PGRST204' } },
    ],
    [
      'a numeric code',
      { lastError: { kind: 'server', message: '42', code: 42 } },
      { ...initial, lastError: { kind: 'server', message: '42', code: 42 } },
    ],
    ['an unknown kind is no error to show', { lastError: { kind: 'odd', message: 'm' } }, initial],
    ['a negative count', { pendingCount: -1, rejectedCount: -2 }, initial],
    ['rows the server refused for good', { pendingCount: 0, rejectedCount: 2 }, { ...initial, rejectedCount: 2 }],
    [
      'the refused edits listed, malformed entries left out',
      {
        rejectedCount: 2,
        refused: [
          { id: 7, table: 'corrections', row: { original: 'mine' }, code: '23514', message: 'violates', refusedAt: 't' },
          { id: 'x', table: 'corrections' },
          { id: 8, table: 'vocabulary_gaps', row: '{not json', code: null },
        ],
      },
      {
        ...initial,
        rejectedCount: 2,
        refused: [
          { id: 7, table: 'corrections', row: { original: 'mine' }, code: '23514', message: 'violates', refusedAt: 't' },
          { id: 8, table: 'vocabulary_gaps', row: '{not json', code: null, message: '', refusedAt: '' },
        ],
      },
    ],
    ['rows too large to send', { pendingCount: 0, unsentCount: 1 }, { ...initial, unsentCount: 1 }],
    [
      'rows from other devices held, by why',
      { held: { waiting: 3, unfit: 1, tooLarge: 2 } },
      { ...initial, held: { waiting: 3, unfit: 1, tooLarge: 2, conflict: 0 } },
    ],
    ['held counts malformed', { held: { waiting: 'x', unfit: -1 } }, initial],
    ['held not an object', { held: 4 }, initial],
    ['rows still to come', { isSyncing: true, catchingUp: true }, { ...initial, isSyncing: true, catchingUp: true }],
    ['still to come only when said so', { catchingUp: 'yes' }, initial],
  ])('%s', (_name, raw, expected) => {
    expect(readSyncState(raw)).toEqual(expected);
  });
});

describe('the words of a refused edit', () => {
  test.each([
    ['its texts, ids and times left out', { id: 'u', profile_id: 'p', original: 'Ich bin', corrected: 'Ich bin da', updated_at: 't', confidence: 0.5 }, 'Ich bin · Ich bin da'],
    ['a row kept as text', '{broken', '{broken'],
    ['nothing', null, ''],
  ])('%s', (_name, row, expected) => {
    expect(refusedText(row)).toBe(expected);
  });
});
