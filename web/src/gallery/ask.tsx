// The Ask page alone, for the browser tests. The stand-in bridge keeps the chat's
// snapshot as the core publishes it; a test sets the next state through
// `__galleryChat.publish` and replaces any command's answer through `__galleryAnswers`.
import { render } from 'preact';
import '../styles/index.css';
import { AskView } from '../ask/AskView';
import type { ChatSnapshot } from '../ask/chat';
import { initTheme } from '../theme';
import { ToastHost } from '../shell/ToastHost';
import './gallery.css';
import { installStandInBridge } from './standInBridge';

declare global {
  interface Window {
    __galleryChat?: { publish(next: Partial<ChatSnapshot>): void; state: ChatSnapshot };
  }
}

installStandInBridge();
initTheme();

const state: ChatSnapshot = {
  generation: 1,
  profileId: 1,
  messages: [],
  draft: '',
  sending: false,
  savedCount: 0,
  practiceLaunch: null,
};
let version = 1;

function publish(next: Partial<ChatSnapshot>) {
  Object.assign(state, next);
  version += 1;
  window.__quorvoDispatch?.('store-changed', { store: 'chatThreadStore', version, state: { ...state } });
}

window.__galleryChat = { publish, state };
window.__galleryAnswers = {
  store_get: ({ store }) => ({ store, version, state: store === 'chatThreadStore' ? { ...state } : {} }),
  chat_set_draft: ({ draft }) => {
    publish({ draft: String(draft) });
    return null;
  },
  chat_action: () => 'ask',
};

render(
  <div class="gallery-ask" style={{ height: '100vh' }}>
    <AskView />
    <ToastHost />
  </div>,
  document.getElementById('app')!,
);
