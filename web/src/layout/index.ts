// The main window's frame fills the Layout seam.
import { provide } from '../app/seams';
import { Layout } from './Layout';

export { ChatIcon, HistoryIcon, PracticeIcon, SettingsIcon } from './icons';
export { Layout } from './Layout';
export { ProfileSwitchDialog } from './ProfileSwitchDialog';
export { ScreenTitle } from './ScreenTitle';
export { Sidebar } from './Sidebar';
export { TabBar } from './TabBar';

provide({ views: { Layout } });
