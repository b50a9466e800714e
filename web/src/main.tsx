import { render, type FunctionComponent } from 'preact';
import { provide, seams } from './app/seams';
import { interfaceLanguageState } from './i18n/interfaceLanguage';
import { currentWindowLabel, listen, type WindowLabel } from './shell/bridge';
import { getLogger, initLogger } from './shell/logger';
import { initTheme } from './theme';
// The toasts' rules come before the kit's, as they always have.
import './shell/toast.css';
import './styles/index.css';

// Each window fetches only the views it shows, after the kit's stylesheet so
// that their own rules come after the kit's. The main window's module fills
// the seams of the stores and views its root uses before anything runs.
async function loadRoot(label: WindowLabel): Promise<FunctionComponent> {
  if (label === 'logs') {
    await import('./logs');
    return seams.views.LogsWindow;
  }
  if (label === 'popup') {
    const { PopupWindow } = await import('./correction/PopupWindow');
    provide({ views: { PopupWindow } });
    return PopupWindow;
  }
  return (await import('./app/mainWindow')).AppRoot;
}

async function bootstrap(): Promise<void> {
  try {
    initLogger();
  } catch (error) {
    console.error('initLogger failed:', error);
  }
  const log = getLogger().child('app');
  log.info('app starting');

  initTheme();

  for (const name of ['gesturestart', 'gesturechange', 'gestureend']) {
    document.addEventListener(name, (event) => event.preventDefault());
  }

  let label: WindowLabel;
  try {
    label = currentWindowLabel();
  } catch (error) {
    console.error('getCurrentWebviewWindow failed:', error);
    label = 'main';
  }
  if (label === 'popup') document.documentElement.classList.add('popup-window');
  const root = loadRoot(label);
  // A view that failed to load shows as a mount error below.
  root.catch(() => {});

  if (label === 'main') {
    // The main window's parts add their start work to the seams as they load.
    await root.catch(() => {});
    for (const step of seams.mainStartup) {
      try {
        await step();
      } catch (error) {
        log.warn('start step failed', error);
      }
    }
  }

  try {
    await interfaceLanguageState.init();
  } catch (error) {
    log.warn('interface language init failed', error);
  }

  const mount = document.getElementById('app');
  if (mount) {
    try {
      const Root = await root;
      render(<Root />, mount);
    } catch (error) {
      console.error('mount failed:', error);
      const block = document.createElement('pre');
      block.style.cssText = 'color: red; padding: 20px; font-size: 14px';
      block.append('Mount error:', document.createElement('br'), String(error));
      mount.replaceChildren(block);
    }
  }

  if (label === 'main') {
    try {
      listen('keepalive-ping', () => {});
      for (const step of seams.desktopSteps) await step();
    } catch (error) {
      log.warn('desktop-only features not available', error);
    }
  }
  log.info('app initialized');
}

bootstrap();
