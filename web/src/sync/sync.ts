import { useMemo } from 'preact/hooks';
import { provide, type HeldRowsView, type RefusedChangeView, type SyncErrorView, type SyncView } from '../app/seams';
import { invoke } from '../shell/bridge';
import { useStore } from '../shell/store';

// The core runs the sync and publishes "syncStore"; the page only reads it and
// asks for runs. A run's outcome is in `lastError`, never a rejected promise.

const kinds = new Set(['auth', 'network', 'schema', 'server']);

const count = (value: unknown): number => (typeof value === 'number' && value >= 0 ? value : 0);

function readRefused(raw: unknown): RefusedChangeView[] {
  if (!Array.isArray(raw)) return [];
  const out: RefusedChangeView[] = [];
  for (const item of raw) {
    if (!item || typeof item !== 'object') continue;
    const r = item as Record<string, unknown>;
    if (typeof r.id !== 'number' || typeof r.table !== 'string') continue;
    out.push({
      id: r.id,
      table: r.table,
      row: r.row ?? null,
      code: typeof r.code === 'string' ? r.code : null,
      message: typeof r.message === 'string' ? r.message : '',
      refusedAt: typeof r.refusedAt === 'string' ? r.refusedAt : '',
    });
  }
  return out;
}

function readHeld(raw: unknown): HeldRowsView {
  const held = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return {
    waiting: count(held.waiting),
    unfit: count(held.unfit),
    tooLarge: count(held.tooLarge),
    conflict: count(held.conflict),
  };
}

/** The learner's own words in a refused row: its text values, ids and times left out. */
export function refusedText(row: unknown): string {
  if (typeof row === 'string') return row;
  if (!row || typeof row !== 'object') return '';
  const skip = /(^id$|_id$|_at$|^sync_status$)/;
  return Object.entries(row as Record<string, unknown>)
    .filter(([key, value]) => !skip.test(key) && typeof value === 'string' && value !== '')
    .map(([, value]) => value as string)
    .join(' · ');
}

/** The published state as the views read it; anything malformed reads as its initial value. */
export function readSyncState(raw: unknown): Required<SyncView> {
  const state = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const error = state.lastError && typeof state.lastError === 'object' ? (state.lastError as Record<string, unknown>) : null;
  let lastError: SyncErrorView | null = null;
  if (error && typeof error.kind === 'string' && kinds.has(error.kind) && typeof error.message === 'string') {
    lastError = { kind: error.kind as SyncErrorView['kind'], message: error.message };
    if (typeof error.code === 'string' || typeof error.code === 'number') lastError.code = error.code;
  }
  return {
    isSyncing: state.isSyncing === true,
    lastSyncAt: typeof state.lastSyncAt === 'string' ? state.lastSyncAt : null,
    pendingCount: count(state.pendingCount),
    rejectedCount: count(state.rejectedCount),
    refused: readRefused(state.refused),
    unsentCount: count(state.unsentCount),
    held: readHeld(state.held),
    catchingUp: state.catchingUp === true,
    lastError,
  };
}

export function useSyncState(): Required<SyncView> {
  const raw = useStore<unknown>('syncStore');
  return useMemo(() => readSyncState(raw), [raw]);
}

export const syncActions = {
  /** Starts a run or joins the one in flight; settles when it ends. */
  runSync: () => invoke<void>('sync_run'),
  /** Reads the time of the last pass and counts the rows waiting to be sent. */
  refresh: () => invoke<void>('sync_refresh'),
  /** Takes a refused edit off the list (after the learner copied it, or not wanting it). */
  dismissRefused: (id: number) => invoke<boolean>('sync_dismiss_refused', { id }),
  /** Marks every row for sending again and runs; rejects when the marking failed. */
  resetAndResync: () => invoke<void>('sync_reset_and_resync'),
};

/**
 * What the application root waits for: a run in flight, or the run that a
 * restored or new session started and that the core has not begun yet (it shows
 * the user first).
 */
function useRootSync(): Required<SyncView> {
  const sync = useSyncState();
  const pending = useStore<{ syncPending?: unknown }>('authStore')?.syncPending === true;
  return useMemo(() => (pending && !sync.isSyncing ? { ...sync, isSyncing: true } : sync), [sync, pending]);
}

provide({ useSync: useRootSync });
