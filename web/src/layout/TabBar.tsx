import type { PageId } from '../app/seams';
import { useT } from '../i18n/format';
import { navItems } from './navItems';

export function TabBar({ page, navigate }: { page: PageId; navigate: (page: PageId) => void }) {
  const t = useT();
  return (
    <nav class="tab-bar">
      {navItems.map(({ page: item, labelKey, Icon }) => (
        <button
          type="button"
          key={item}
          class={`tab-bar-item${item === page ? ' active' : ''}`}
          aria-current={item === page ? 'page' : undefined}
          onClick={() => navigate(item)}
        >
          <Icon size={20} filled={item === page} />
          <span class="tab-bar-label">{t(labelKey)}</span>
        </button>
      ))}
    </nav>
  );
}
