// Injected into the pages by the correction tests, after probe.js and
// tray-probe.js. In the popup it reports what the card shows, each time that
// changes, as one log record "E2E popup card <json>" ({card, title, sections,
// corrected, buttons}; card is null when nothing is shown), and the flow's
// events as "E2E popup event <name> <json payload>", and clicks what the test
// asks it to (below). In main it reports each
// change of the tray's status text as "E2E main tray <text>": the tray returns to
// Ready by itself after a moment, so the test reads the history, not the present.
(() => {
  if (window.__QUORVO_LABEL__ !== 'main') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  let last = null;
  const poll = async () => {
    try {
      const state = await call('e2e_tray_state');
      if (state.statusText !== last) {
        last = state.statusText;
        await call('plugin:log|log', { level: 3, message: `E2E main tray ${last}` });
      }
    } catch (error) {
      // Not a tray session: nothing to report.
      return;
    }
    setTimeout(poll, 25);
  };
  poll();
})();

// In main it also lets the test work a hotkey editor of Settings as a user would:
// the steps e2e_hotkey_click {which, button} and e2e_hotkey_state {which} (the key
// caps shown, the messages, the error shown, the buttons).
(() => {
  if (window.__QUORVO_LABEL__ !== 'main') return;
  const editor = (which) => {
    const root = document.querySelector(`[data-hotkey=${which}]`);
    if (!root) throw new Error(`no ${which} hotkey editor`);
    return root;
  };
  window.__quorvoE2eSteps = {
    e2e_hotkey_click: async ({ which, button }) => {
      const found = [...editor(which).querySelectorAll('button')].find((b) => b.textContent.trim() === button);
      if (!found) throw new Error(`no ${button} button`);
      found.click();
      return true;
    },
    e2e_hotkey_state: async ({ which }) => {
      const root = editor(which);
      return {
        keys: [...root.querySelectorAll('kbd')].map((k) => k.textContent),
        message: [...root.querySelectorAll('.hotkey-conflict')].map((p) => p.textContent).join(' | '),
        error: root.querySelector('.hotkey-error')?.textContent ?? '',
        buttons: [...root.querySelectorAll('button')].map((b) => b.textContent.trim()),
      };
    },
  };
})();

(() => {
  if (window.__QUORVO_LABEL__ !== 'popup') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const report = (text) =>
    bridge.postMessage({ cmd: 'plugin:log|log', args: { level: 3, message: `E2E popup ${text}` } });

  const watched = new Set(['correction-result', 'lookup-result', 'popup-shown', 'popup-hidden']);
  const watchEvents = () => {
    if (typeof window.__quorvoDispatch !== 'function') {
      setTimeout(watchEvents, 20);
      return;
    }
    const original = window.__quorvoDispatch;
    window.__quorvoDispatch = (event, payload) => {
      if (watched.has(event)) report(`event ${event} ${JSON.stringify(payload ?? null)}`);
      if (event === 'e2e-popup-click') void click(payload.selector);
      original(event, payload);
    };
  };
  watchEvents();

  // The test clicks in the popup through main, which emits "e2e-popup-click" with a
  // selector (the popup may not read the log): the element is waited for (5 s at
  // most), clicked, and "E2E popup clicked <selector>" reported.
  const click = async (selector) => {
    for (let i = 0; i < 100; i += 1) {
      const node = document.querySelector(selector);
      if (node && !node.disabled) {
        node.click();
        report(`clicked ${selector}`);
        return;
      }
      await new Promise((done) => setTimeout(done, 50));
    }
    report(`click failed ${selector}`);
  };

  const text = (node) => (node ? node.textContent.replace(/\s+/g, ' ').trim() : null);
  const describe = () => {
    const card = document.querySelector('[data-card]');
    if (!card) return { card: null };
    return {
      card: card.getAttribute('data-card'),
      title: text(card.querySelector('.popup-title')),
      sections: [...card.querySelectorAll('[data-section]')].map((s) => s.getAttribute('data-section')),
      corrected: text(card.querySelector('.popup-corrected')),
      notice: text(card.querySelector('.popup-notice')),
      buttons: [...card.querySelectorAll('.popup-actions button')].map(text),
    };
  };
  let last = '';
  let pending = false;
  const check = () => {
    pending = false;
    const now = JSON.stringify(describe());
    if (now === last) return;
    last = now;
    report(`card ${now}`);
  };
  const start = () => {
    new MutationObserver(() => {
      if (pending) return;
      pending = true;
      // Let the render settle: one report per change of the card, not per node.
      setTimeout(check, 30);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    check();
  };
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start);
})();
