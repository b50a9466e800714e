import { describe, expect, test } from 'vitest';
import { readSyncState } from './sync';

describe('the published sync state', () => {
  const initial = { isSyncing: false, lastSyncAt: null, pendingCount: 0, rejectedCount: 0, unsentCount: 0, lastError: null };
  test.each([
    ['nothing yet', undefined, initial],
    ['not an object', 'x', initial],
    [
      'a run in flight with rows waiting',
      { isSyncing: true, lastSyncAt: '2026-01-01T10:00:00.000Z', pendingCount: 12, lastError: null },
      { isSyncing: true, lastSyncAt: '2026-01-01T10:00:00.000Z', pendingCount: 12, rejectedCount: 0, unsentCount: 0, lastError: null },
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
    ['rows too large to send', { pendingCount: 0, unsentCount: 1 }, { ...initial, unsentCount: 1 }],
  ])('%s', (_name, raw, expected) => {
    expect(readSyncState(raw)).toEqual(expected);
  });
});
