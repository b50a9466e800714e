// The Ask page alone, for the browser tests. The stand-in bridge keeps the chat's
// snapshot as the core publishes it; a test sets the next state through
// `__galleryChat.publish` and replaces any command's answer through `__galleryAnswers`.
import { render } from 'preact';
import '../styles/index.css';
import { AskView } from '../ask/AskView';
import { provide } from '../app/seams';
import { useStore } from '../shell/store';
import type { ChatSnapshot } from '../ask/chat';
import { initTheme } from '../theme';
import { ToastHost } from '../shell/ToastHost';
import './gallery.css';
import { discussLookup } from '../ask/discuss';
import { installStandInBridge } from './standInBridge';

declare global {
  interface Window {
    __galleryChat?: { publish(next: Partial<ChatSnapshot>): void; state: ChatSnapshot };
    /** With "?feedback": signs the stand-in account in or out. */
    __gallerySignedIn?: (signedIn: boolean) => void;
    __galleryFeedbackOpened?: number;
    /** What the main window does when the popup hands a look-up over. */
    __galleryDiscuss?: typeof discussLookup;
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
window.__galleryDiscuss = discussLookup;

// "?feedback": the feedback form and the account, as their parts provide them.
if (new URLSearchParams(location.search).has('feedback')) {
  let authVersion = 1_000_000; // above any version store_get answers here
  window.__galleryFeedbackOpened = 0;
  window.__gallerySignedIn = (signedIn) => {
    authVersion += 1;
    window.__quorvoDispatch?.('store-changed', { store: 'authStore', version: authVersion, state: { isAuthenticated: signedIn } });
  };
  provide({
    openFeedback: () => {
      window.__galleryFeedbackOpened = (window.__galleryFeedbackOpened ?? 0) + 1;
    },
    useAuth: () => ({ initializing: false, signedIn: useStore<{ isAuthenticated?: boolean }>('authStore')?.isAuthenticated === true }),
  });
}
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
