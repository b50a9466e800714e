import { render } from 'preact';
import { currentWindowLabel, type WindowLabel } from './shell/bridge';
import { getLogger, initLogger } from './shell/logger';
import { LogsRoot } from './roots/LogsRoot';
import { MainRoot } from './roots/MainRoot';
import { PopupRoot } from './roots/PopupRoot';

function bootstrap(): void {
  try {
    initLogger();
  } catch (error) {
    console.error('initLogger failed:', error);
  }
  const log = getLogger().child('app');
  log.info('app starting');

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

  const mount = document.getElementById('app');
  if (mount) {
    try {
      const root = label === 'logs' ? <LogsRoot /> : label === 'popup' ? <PopupRoot /> : <MainRoot />;
      render(root, mount);
    } catch (error) {
      console.error('mount failed:', error);
      const block = document.createElement('pre');
      block.style.cssText = 'color: red; padding: 20px; font-size: 14px';
      block.append('Mount error:', document.createElement('br'), String(error));
      mount.replaceChildren(block);
    }
  }
  log.info('app initialized');
}

bootstrap();
