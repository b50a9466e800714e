import { provide } from '../app/seams';
import { lazyView } from '../app/lazyView';
// The page's own rules keep their place in the cascade while its code loads later.
import '../correction/hotkeyCapture.css';
import './settings.css';

provide({ views: { Settings: lazyView(() => import('./SettingsView').then((m) => m.SettingsView)) } });
