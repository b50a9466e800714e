import { useRef } from 'preact/hooks';
import type { LayoutProps } from '../app/seams';
import { seams } from '../app/seams';
import { useT } from '../i18n/format';
import { dragRegion } from './dragRegion';
import { ProfileSwitchDialog } from './ProfileSwitchDialog';
import { ProfileSwitcher, profileLabel } from './ProfileSwitcher';
import { Sidebar } from './Sidebar';
import { requestSwitch, useSwitchGuard } from './switchGuard';
import { TabBar } from './TabBar';
import './layout.css';

// `inert` is not in Preact's attribute types yet; the DOM property takes it.
const inert = (on: boolean) => (on ? ({ inert: true } as Record<string, unknown>) : {});

/** The main window's frame: sidebar and content on the desktop, profile bar and tabs elsewhere. */
export function Layout({ desktop, page, navigate, children }: LayoutProps) {
  const guard = useSwitchGuard();
  const pending = guard.pendingProfileId !== null;
  const practiceActive = page === 'practice' && (guard.hasActivePractice || guard.isFinalizing);
  // Where the focus was when the dialog opened, read before the window behind turns inert.
  const returnFocus = useRef<Element | null>(null);
  const wasPending = useRef(false);
  if (pending && !wasPending.current) returnFocus.current = document.activeElement;
  wasPending.current = pending;
  const dialog = pending && <ProfileSwitchDialog guard={guard} returnFocus={returnFocus.current} />;

  if (desktop) {
    return (
      <div class="layout layout-desktop">
        <div class="layout-row" {...inert(pending)}>
          <Sidebar page={page} navigate={navigate} onSelectProfile={requestSwitch} profileSwitchDisabled={guard.disabled} />
          <main class="layout-content" onMouseDown={dragRegion}>
            {children}
          </main>
        </div>
        {dialog}
      </div>
    );
  }
  return (
    <div class="layout layout-small">
      <div class="layout-column" {...inert(pending)}>
        <ProfileBar practiceActive={practiceActive} disabled={guard.disabled} />
        <main class="layout-content">{children}</main>
        <TabBar page={page} navigate={navigate} />
      </div>
      {dialog}
    </div>
  );
}

function ProfileBar({ practiceActive, disabled }: { practiceActive: boolean; disabled: boolean }) {
  const t = useT();
  const profiles = seams.useProfiles();
  const progress = seams.usePracticeProgress();
  if (profiles.profiles.length < 2 && !practiceActive) return null;
  const current = profiles.profiles.find((p) => p.id === profiles.id);
  const shown = practiceActive && progress && progress.total > 0 ? progress : null;
  return (
    <div class={`profile-bar${practiceActive ? ' practicing' : ''}`}>
      {profiles.profiles.length > 1 ? (
        <ProfileSwitcher
          profiles={profiles.profiles}
          currentId={profiles.id}
          disabled={disabled}
          onSelect={requestSwitch}
          class="profile-bar-switcher"
        />
      ) : (
        <span class="profile-bar-label">{profileLabel(current)}</span>
      )}
      {shown && (
        <>
          <div class="session-progress" aria-label={t('practice.progressLabel')}>
            <div class="session-progress-track">
              <div class="session-progress-fill" style={{ width: `${(shown.index / shown.total) * 100}%` }} />
            </div>
            <span class="session-progress-text">
              {shown.index + 1} / {shown.total}
            </span>
          </div>
          <button
            type="button"
            class="session-end"
            aria-label={t('practice.endSession')}
            disabled={shown.endDisabled}
            onClick={() => shown.endEarly()}
          >
            {t('practice.endSessionShort')}
          </button>
        </>
      )}
    </div>
  );
}
