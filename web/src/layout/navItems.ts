import type { FunctionComponent } from 'preact';
import type { PageId } from '../app/seams';
import { ChatIcon, HistoryIcon, PracticeIcon, SettingsIcon } from './icons';

export interface NavItem {
  page: PageId;
  labelKey: string;
  Icon: FunctionComponent<{ size?: number; filled?: boolean }>;
}

export const navItems: readonly NavItem[] = [
  { page: 'ask', labelKey: 'nav.chat', Icon: ChatIcon },
  { page: 'practice', labelKey: 'nav.practice', Icon: PracticeIcon },
  { page: 'history', labelKey: 'nav.history', Icon: HistoryIcon },
  { page: 'settings', labelKey: 'nav.settings', Icon: SettingsIcon },
];
