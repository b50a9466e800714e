import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { interfaceLanguageState } from '../i18n/interfaceLanguage';
import { listen } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { isDesktop, showMainWindow } from '../shell/helpers';
import { ToastHost } from '../shell/ToastHost';
import { pageIds, seams, type PageId } from './seams';

export type RootView = 'splash' | 'onboarding' | 'app';

export interface RootInputs {
  authInitializing: boolean;
  profilesReady: boolean;
  signedIn: boolean;
  syncing: boolean;
  profileCount: number;
  onboardingActivated: boolean;
}

/** Which of the three views the main window shows. */
export function chooseView(inputs: RootInputs): RootView {
  if (inputs.authInitializing || !inputs.profilesReady) return 'splash';
  if (inputs.signedIn && inputs.syncing && inputs.profileCount === 0 && !inputs.onboardingActivated) {
    return 'splash';
  }
  return inputs.profileCount === 0 ? 'onboarding' : 'app';
}

/** A `navigate` payload as {page, practice}; a page that is not a PageId gives null. */
export function readNavigation(payload: unknown): { page: PageId; practice?: unknown } | null {
  const value = typeof payload === 'string' ? { page: payload } : payload;
  if (!value || typeof value !== 'object') return null;
  const { page, practice } = value as { page?: unknown; practice?: unknown };
  if (typeof page !== 'string' || !pageIds.includes(page as PageId)) return null;
  return { page: page as PageId, practice };
}

export function AppRoot() {
  const desktop = useMemo(() => isDesktop(), []);
  const profiles = seams.useProfiles();
  const auth = seams.useAuth();
  const sync = seams.useSync();
  const [onboardingActivated, setOnboardingActivated] = useState(false);
  const [page, setPage] = useState<PageId>('ask');
  const [launch, setLaunch] = useState<unknown>(undefined);

  const view = chooseView({
    authInitializing: auth.initializing,
    profilesReady: profiles.ready,
    signedIn: auth.signedIn,
    syncing: sync.isSyncing,
    profileCount: profiles.profiles.length,
    onboardingActivated,
  });

  // Only a start without profiles brings "main" up; otherwise the program stays in the tray.
  useEffect(() => {
    if (view === 'onboarding' && desktop) showMainWindow().catch(() => {});
  }, [view, desktop]);

  useEffect(() => {
    const log = getLogger().child('app');
    seams.loadProfiles().catch((error) => log.warn('profile load failed', error));
    for (const task of seams.startupTasks) task().catch(() => {});
    const stopNavigate = listen<unknown>('navigate', (payload) => {
      const target = readNavigation(payload);
      if (!target) return;
      setLaunch(target.page === 'practice' ? target.practice : undefined);
      setPage(target.page);
    });
    const stopDiscuss = listen<{ question?: unknown; result?: unknown; origin?: unknown; saved?: unknown }>(
      'lookup-discuss',
      (payload) => {
        if (!payload || payload.origin === undefined || payload.origin === null) return;
        seams.discussLookup(payload);
      },
    );
    return () => {
      stopNavigate();
      stopDiscuss();
    };
  }, []);

  // Once the profiles are known, a user who never chose a language gets the
  // current profile's explanation language.
  const seeded = useRef(false);
  const current = profiles.profiles.find((p) => p.id === profiles.id);
  useEffect(() => {
    if (seeded.current || !profiles.ready) return;
    seeded.current = true;
    interfaceLanguageState.seedFromProfileIfUnset(current?.explanation_lang).catch(() => {});
  }, [profiles.ready, current?.explanation_lang]);

  // Leaving a profile (to another, or to none) ends the practice page; the first value never does.
  const lastProfile = useRef<{ seen: boolean; id: number | null }>({ seen: false, id: null });
  useEffect(() => {
    if (!profiles.ready) return;
    const last = lastProfile.current;
    if (last.seen && last.id !== null && last.id !== profiles.id && page === 'practice') {
      setLaunch(undefined);
      setPage('ask');
    }
    lastProfile.current = { seen: true, id: profiles.id };
  }, [profiles.ready, profiles.id]);

  const navigate = (next: PageId) => {
    if (next === 'practice') setLaunch(undefined);
    setPage(next);
  };

  const { views } = seams;
  let body;
  if (view === 'splash') {
    body = <div class="splash" />;
  } else if (view === 'onboarding') {
    body = <views.Onboarding onactivate={() => setOnboardingActivated(true)} />;
  } else {
    body = (
      <views.Layout desktop={desktop} page={page} navigate={navigate}>
        {page === 'ask' && <views.Ask />}
        {page === 'practice' && <views.Practice launch={launch} />}
        {page === 'history' && <views.History />}
        {page === 'settings' && <views.Settings />}
      </views.Layout>
    );
  }
  return (
    <>
      {body}
      <ToastHost />
      <views.FeedbackModal />
      <views.SignInModal />
      <views.BulkAddModal />
      {desktop && <views.UpdatePrompt />}
    </>
  );
}
