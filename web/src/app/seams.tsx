import type { ComponentChildren, FunctionComponent } from 'preact';
import { invoke } from '../shell/bridge';
import { useStore } from '../shell/store';

// What the application root needs from stores and views that later parts of the
// program provide. Each seam starts empty and honest: no profiles until the
// profile store has answered, nobody signed in, no sync, views that render
// nothing. The part that owns a store or view fills its seam with `provide`.

export type PageId = 'ask' | 'practice' | 'history' | 'settings';
export const pageIds: readonly PageId[] = ['ask', 'practice', 'history', 'settings'];

export interface ProfileRow {
  id: number;
  lang_code: string;
  level: string;
  explanation_lang: string;
}

export interface ProfilesView {
  ready: boolean;
  profiles: ProfileRow[];
  id: number | null;
}

export interface AuthView {
  initializing: boolean;
  signedIn: boolean;
}

export interface SyncErrorView {
  kind: 'auth' | 'network' | 'schema' | 'server';
  message: string;
  code?: string | number;
}

export interface RefusedChangeView {
  id: number;
  table: string;
  /** The learner's version as it was sent. */
  row: unknown;
  code: string | null;
  message: string;
  refusedAt: string;
}

export interface HeldRowsView {
  /** Waiting for the row they belong to. */
  waiting: number;
  /** Not readable by this version. */
  unfit: number;
  /** Larger than any row may be. */
  tooLarge: number;
  /** Edited elsewhere while this device's own, too large change of them waits; that change wins. */
  conflict: number;
}

export interface SyncView {
  isSyncing: boolean;
  /** When the last pass completed; null when never or after a reset. */
  lastSyncAt?: string | null;
  /** Rows waiting to be sent, as last counted. */
  pendingCount?: number;
  /** Edits the server refused for good; they stay on this device only. */
  rejectedCount?: number;
  /** The newest of those edits, newest first: the learner's version and the server's reason. */
  refused?: RefusedChangeView[];
  /** Rows set aside as too large to send; they stay on this device only. */
  unsentCount?: number;
  /** Rows from other devices this device keeps but cannot show yet, by why. */
  held?: HeldRowsView;
  /** Rows from other devices are still to come: a pass stopped before the end. */
  catchingUp?: boolean;
  /** The failure of the last run; null after one that completed. */
  lastError?: SyncErrorView | null;
}

export interface LayoutProps {
  desktop: boolean;
  page: PageId;
  navigate: (page: PageId) => void;
  children: ComponentChildren;
}

/** A running practice session as the small screen's profile bar shows it. */
export interface PracticeProgressView {
  /** The current exercise, from 0. */
  index: number;
  total: number;
  endDisabled: boolean;
  endEarly(): void;
}

export interface Seams {
  useProfiles(): ProfilesView;
  /** The running session's progress; null while none is shown. */
  usePracticeProgress(): PracticeProgressView | null;
  useAuth(): AuthView;
  useSync(): SyncView;
  /** Loads the profiles; the root then seeds the interface language from them. */
  loadProfiles(): Promise<void>;
  /** Start-up chores of the main window (backfills, update check); failures are ignored. */
  startupTasks: Array<() => Promise<unknown>>;
  /** Takes a look-up into the chat; true when the chat accepted it. */
  /** Takes a look-up handed over by the popup into the chat (asking first when that replaces one in use). */
  discussLookup(payload: { question?: unknown; result?: unknown; origin?: unknown; saved?: unknown }): void;
  /** Opens the feedback form; null while there is none, and views hide their feedback row. */
  openFeedback: (() => void) | null;
  /** The main window's start work after the language (sign-in restore, links, sync triggers). */
  mainStartup: Array<() => Promise<unknown> | void>;
  /** The guarded desktop steps (tray labels, profile switch, hotkeys), in order. */
  desktopSteps: Array<() => Promise<unknown> | void>;
  views: {
    Onboarding: FunctionComponent<{ onactivate: () => void }>;
    Layout: FunctionComponent<LayoutProps>;
    Ask: FunctionComponent;
    Practice: FunctionComponent<{ launch: unknown }>;
    History: FunctionComponent;
    Settings: FunctionComponent;
    FeedbackModal: FunctionComponent;
    SignInModal: FunctionComponent;
    BulkAddModal: FunctionComponent;
    UpdatePrompt: FunctionComponent;
    LogsWindow: FunctionComponent;
    PopupWindow: FunctionComponent;
  };
}

const nothing: FunctionComponent<any> = () => null;

function useProfileStore(): ProfilesView {
  const state = useStore<Partial<ProfilesView>>('profileStore');
  return {
    ready: state?.ready === true,
    profiles: Array.isArray(state?.profiles) ? state.profiles : [],
    id: typeof state?.id === 'number' ? state.id : null,
  };
}

export const seams: Seams = {
  useProfiles: useProfileStore,
  useAuth: () => ({ initializing: false, signedIn: false }),
  useSync: () => ({ isSyncing: false }),
  usePracticeProgress: () => null,
  loadProfiles: () => invoke<void>('profiles_load'),
  startupTasks: [() => invoke('history_backfill_pattern_keys')],
  discussLookup: () => {},
  openFeedback: null,
  mainStartup: [],
  desktopSteps: [],
  views: {
    Onboarding: nothing,
    Layout: ({ children }: LayoutProps) => <main class="layout-content">{children}</main>,
    Ask: nothing,
    Practice: nothing,
    History: nothing,
    Settings: nothing,
    FeedbackModal: nothing,
    SignInModal: nothing,
    BulkAddModal: nothing,
    UpdatePrompt: nothing,
    LogsWindow: () => <div data-root="logs" />,
    PopupWindow: () => <div data-root="popup" />,
  },
};

/** Fills seams; called by the part that owns them, before the page mounts. */
export function provide(parts: Partial<Omit<Seams, 'views'>> & { views?: Partial<Seams['views']> }): void {
  const { views, ...rest } = parts;
  Object.assign(seams, rest);
  if (views) Object.assign(seams.views, views);
}
