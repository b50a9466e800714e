import { invoke } from '../shell/bridge';
import { useStore } from '../shell/store';

// The core's one updater, as the pages see it; every change comes from the core.

export type UpdateStatus = 'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdaterState {
  status: UpdateStatus;
  version: string | null;
  notes: string | null;
  progress: number;
  progressKnown: boolean;
  error: string | null;
  shouldPrompt: boolean;
  /** An install (with its download) is under way: a second one does nothing. */
  installing: boolean;
}

export const idleUpdater: UpdaterState = {
  status: 'idle',
  version: null,
  notes: null,
  progress: 0,
  progressKnown: false,
  error: null,
  shouldPrompt: false,
  installing: false,
};

export function useUpdater(): UpdaterState {
  return { ...idleUpdater, ...(useStore<Partial<UpdaterState>>('updaterStore') ?? {}) };
}

/** The updater's operations; each resolves when the core has finished it. */
export const updaterStore = {
  check: (options: { auto?: boolean } = {}) => invoke<void>('update_check', { auto: options.auto === true }),
  download: () => invoke<boolean>('update_download'),
  apply: () => invoke<void>('update_apply'),
  dismiss: () => invoke<void>('update_dismiss'),
};
