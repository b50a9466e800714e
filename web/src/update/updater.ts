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

/**
 * What the learner reads about a failed update: a sentence in their language. The
 * failure's own text (a host name, a signature) is for the log, where the core has
 * written it. With a version known the check had worked and the package failed.
 */
export function updateErrorText(state: UpdaterState, t: (key: string) => string): string | null {
  if (state.status !== 'error' || !state.error) return null;
  return t(state.version ? 'update.errorInstall' : 'update.errorCheck');
}

/** The updater's operations; each resolves when the core has finished it. */
export const updaterStore = {
  check: (options: { auto?: boolean } = {}) => invoke<void>('update_check', { auto: options.auto === true }),
  download: () => invoke<boolean>('update_download'),
  apply: () => invoke<void>('update_apply'),
  dismiss: () => invoke<void>('update_dismiss'),
};
