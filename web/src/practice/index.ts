import { provide } from '../app/seams';
import { useStore } from '../shell/store';
import { invoke } from '../shell/bridge';
import { lazyView } from '../app/lazyView';
import type { PracticeSnapshot } from './PracticeView';

provide({
  views: { Practice: lazyView(() => import('./PracticeView').then((m) => m.PracticeView)) },
  usePracticeProgress: () => {
    const s = useStore<PracticeSnapshot>('practiceSession');
    if (!s || !s.hasActiveSession) return null;
    return {
      index: s.currentIndex,
      total: s.total,
      endDisabled: s.gradeWriteSaving || s.pendingConfirmedGrade,
      endEarly: () => void invoke('practice_end_early').catch(() => undefined),
    };
  },
});
