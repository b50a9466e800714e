import type { PageId } from '../app/seams';
import { emit } from '../shell/bridge';
import { showMainWindow } from '../shell/helpers';
import { getLogger } from '../shell/logger';

/**
 * Shows a page of the main window from any window: every window hears `navigate`
 * (the main window's root switches to the page), then "main" comes up with the focus.
 */
export async function navigateMain(page: PageId, practice?: unknown): Promise<void> {
  const payload = practice === undefined ? page : { page, practice };
  try {
    await emit('navigate', payload);
  } catch (error) {
    getLogger().child('app').warn('failed to navigate', { error: String(error) });
  }
  await showMainWindow('main');
}
