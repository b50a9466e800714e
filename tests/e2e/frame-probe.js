// Added to the shared probe by frame.test.sh: reports the root element's `lang`
// on every change, lets "main" change the interface language once all pages are
// up, and tries plugin commands that the window may or may not call.
(() => {
  const bridge = window.webkit.messageHandlers.quorvo;
  const label = window.__QUORVO_LABEL__;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E ${label} ${text}` });
  const attempt = async (cmd, args) => {
    try {
      await call(cmd, args);
      report(`granted ${cmd}`);
    } catch (error) {
      report(`refused ${cmd}: ${error.message}`);
    }
  };

  // Once it speaks Russian, "main" shows the logs window, so that the test can read
  // the title the window manager shows it with.
  let logsShown = false;
  new MutationObserver(() => {
    report(`lang ${document.documentElement.lang}`);
    if (label === 'main' && document.documentElement.lang === 'ru' && !logsShown) {
      logsShown = true;
      attempt('plugin:window|show', { label: 'logs' });
    }
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

  const whenDispatchReady = (then) => {
    if (typeof window.__quorvoDispatch === 'function') then();
    else setTimeout(() => whenDispatchReady(then), 20);
  };
  whenDispatchReady(() => {
    const original = window.__quorvoDispatch;
    window.__quorvoDispatch = (event, payload) => {
      original(event, payload);
      if (event !== 'e2e-ping') return;
      if (label === 'popup') attempt('plugin:opener|open_url', { url: 'https://example.com' });
      if (label === 'main') attempt('plugin:opener|open_url', { url: 'https://example.com/quorvo-e2e' });
      if (label === 'main') {
        attempt('plugin:window|hide', {});
        // The start that follows the system locale is told so: whether the page
        // already speaks Russian at this moment depends on how fast its texts load.
        if (window.__E2E_FOLLOW_LOCALE__) return;
        setTimeout(() => {
          call('interface_language_set', { lang: 'ru-RU' }).then(
            (answer) => report(`language set ${JSON.stringify(answer)}`),
            (error) => report(`language set failed ${error.message}`));
        }, 200);
      }
    };
  });
})();
