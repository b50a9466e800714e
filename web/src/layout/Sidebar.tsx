import { useState } from 'preact/hooks';
import type { PageId } from '../app/seams';
import { seams } from '../app/seams';
import { useT } from '../i18n/format';
import { shortLanguageCode } from '../shell/helpers';
import { Logo } from '../ui/Logo';
import { dragRegion } from './dragRegion';
import { navItems } from './navItems';
import { ProfileSwitcher } from './ProfileSwitcher';

export const collapsedKey = 'quorvo:sidebar-collapsed';

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(collapsedKey) === '1';
  } catch {
    return false;
  }
}

function storeCollapsed(collapsed: boolean): void {
  try {
    localStorage.setItem(collapsedKey, collapsed ? '1' : '0');
  } catch {
    // Without storage the sidebar starts expanded next time.
  }
}

export interface SidebarProps {
  page: PageId;
  navigate: (page: PageId) => void;
  onSelectProfile: (id: number) => void;
  profileSwitchDisabled: boolean;
}

export function Sidebar({ page, navigate, onSelectProfile, profileSwitchDisabled }: SidebarProps) {
  const t = useT();
  const profiles = seams.useProfiles();
  const [collapsed, setCollapsedState] = useState(readCollapsed);
  const setCollapsed = (next: boolean) => {
    setCollapsedState(next);
    storeCollapsed(next);
  };
  const current = profiles.profiles.find((p) => p.id === profiles.id);
  const short = current ? shortLanguageCode(current.lang_code) : '';

  return (
    <aside class={`sidebar${collapsed ? ' collapsed' : ''}`} data-collapsed={collapsed ? '1' : '0'} onMouseDown={dragRegion}>
      <div class="sidebar-header" onMouseDown={dragRegion}>
        <Logo size={26} />
        {!collapsed && <span class="sidebar-brand serif">Quorvo</span>}
        <button
          type="button"
          class="sidebar-chevron has-tip"
          aria-label={t(collapsed ? 'nav.expandSidebar' : 'nav.collapseSidebar')}
          data-tip={t(collapsed ? 'nav.expandSidebar' : 'nav.collapseSidebar')}
          onClick={() => setCollapsed(!collapsed)}
        >
          {collapsed ? '›' : '‹'}
        </button>
      </div>
      <div class="sidebar-profile" onMouseDown={dragRegion}>
        {collapsed ? (
          <button
            type="button"
            class="sidebar-profile-square"
            title={current ? t('nav.switchProfile', { lang: short }) : t('nav.profile')}
            disabled={profileSwitchDisabled}
            onClick={() => setCollapsed(false)}
          >
            {short}
          </button>
        ) : (
          <ProfileSwitcher
            profiles={profiles.profiles}
            currentId={profiles.id}
            disabled={profileSwitchDisabled}
            onSelect={onSelectProfile}
          />
        )}
      </div>
      <nav class="sidebar-nav" onMouseDown={dragRegion}>
        {navItems.map(({ page: item, labelKey, Icon }) => (
          <button
            type="button"
            key={item}
            class={`sidebar-nav-item${item === page ? ' active' : ''}`}
            aria-current={item === page ? 'page' : undefined}
            title={collapsed ? t(labelKey) : undefined}
            aria-label={t(labelKey)}
            onClick={() => navigate(item)}
          >
            <Icon size={collapsed ? 18 : 16} filled={item === page} />
            {!collapsed && <span>{t(labelKey)}</span>}
          </button>
        ))}
      </nav>
      <div class="sidebar-spacer" onMouseDown={dragRegion} />
    </aside>
  );
}
