import { render } from 'preact';
import { AppRoot } from './app/AppRoot';
import { provide, seams } from './app/seams';
import { interfaceLanguageState } from './i18n/interfaceLanguage';
import { currentWindowLabel, listen, type WindowLabel } from './shell/bridge';
import { getLogger, initLogger } from './shell/logger';
import { initTheme } from './theme';
import './styles/index.css';
// After the stylesheet, so the views' own rules come after the kit's.
import { PopupWindow } from './correction/PopupWindow';
import './ask';
import './logs';
import './update';
import './account';
import './history';
import './practice';
import './settings';
import './feedback';
import './sync/sync';
import './layout';

provide({ views: { PopupWindow } });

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

  if (label === 'main') {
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
      const { LogsWindow, PopupWindow } = seams.views;
      const root = label === 'logs' ? <LogsWindow /> : label === 'popup' ? <PopupWindow /> : <AppRoot />;
      render(root, mount);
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
