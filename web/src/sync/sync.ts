import { useMemo } from 'preact/hooks';
import { provide, type SyncErrorView, type SyncView } from '../app/seams';
import { invoke } from '../shell/bridge';
import { useStore } from '../shell/store';

// The core runs the sync and publishes "syncStore"; the page only reads it and
// asks for runs. A run's outcome is in `lastError`, never a rejected promise.

const kinds = new Set(['auth', 'network', 'schema', 'server']);

const count = (value: unknown): number => (typeof value === 'number' && value >= 0 ? value : 0);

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
    unsentCount: count(state.unsentCount),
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
