import { provide, seams } from '../app/seams';
import { UpdatePrompt } from './UpdatePrompt';
import { updaterStore } from './updater';

// The main window's one automatic check per start; the core applies the settings.
seams.startupTasks.push(() => updaterStore.check({ auto: true }));
provide({ views: { UpdatePrompt } });
