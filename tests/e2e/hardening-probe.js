// Added to the shared probe by hardening.test.sh: once all pages are up, each
// window tries what a hostile page would (the program's own event names, the
// key commands, forged log lines) and reports the answers.
(() => {
  const bridge = window.webkit.messageHandlers.quorvo;
  const label = window.__QUORVO_LABEL__;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E ${label} ${text}` });
  const attempt = async (name, cmd, args) => {
    try {
      await call(cmd, args);
      report(`allowed ${name}`);
    } catch (error) {
      report(`refused ${name}: ${error.message}`);
    }
  };

  const whenDispatchReady = (then) => {
    if (typeof window.__quorvoDispatch === 'function') then();
    else setTimeout(() => whenDispatchReady(then), 20);
  };
  whenDispatchReady(() => {
    const original = window.__quorvoDispatch;
    // The log's records reach a page's dispatcher only where it listens to them:
    // listen everywhere, to see which windows they are sent to.
    const listens = window.__quorvoListens;
    window.__quorvoListens = (event) => event === 'log://log' || (listens ? listens(event) : false);
    let tried = false;
    window.__quorvoDispatch = (event, payload) => {
      original(event, payload);
      // Log records travel as events too; only the others could carry forged state.
      if (event !== 'log://log' && JSON.stringify(payload ?? null).includes('forged')) {
        report(`received forged ${event}`);
      }
      // Said once: the report is a record of its own.
      if (event === 'log://log' && !window.__e2eLogSeen) {
        window.__e2eLogSeen = true;
        report('received a log record');
      }
      if (event === 'e2e-flood' && label === 'popup') {
        // A page that floods the log: 100 records of 16 KiB would rotate it three times.
        const big = 'f'.repeat(16 * 1024);
        for (let i = 0; i < 100; i += 1) call('plugin:log|log', { level: 3, message: `E2E popup flood ${i} ${big}` });
        setTimeout(() => report('flood sent'), 1000);
      }
      if (event !== 'e2e-ping' || tried) return;
      tried = true;
      if (label === 'popup') {
        for (const name of ['deep-link://new-url', 'store-changed', 'keepalive-ping', 'log://log',
          'chat-account-reset', 'lookup-result', 'interface-language-changed']) {
          attempt(`emit ${name}`, 'plugin:event|emit', { event: name, payload: ['forged'] });
        }
        attempt('emit theme-changed', 'plugin:event|emit', { event: 'theme-changed', payload: 'dark' });
        attempt('get_api_key', 'get_api_key', {});
        attempt('save_api_key', 'save_api_key', { key: 'forged' });
        attempt('settings_set', 'settings_set', { key: 'model', value: 'forged' });
        call('plugin:log|log', {
          level: 3,
          message: 'E2E popup line one\n[2026-01-01][00:00:00][app_lib][ERROR] E2E forged line',
          location: 'x][app_lib][ERROR] E2E forged target',
        });
      }
      if (label === 'logs') attempt('get_api_key', 'get_api_key', {});
      if (label === 'popup' || label === 'logs') {
        // What the account and chat stores show a page that is not main's.
        for (const store of ['authStore', 'chatThreadStore', 'interfaceLanguageState']) {
          call('store_get', { store }).then(
            (answer) => report(`store ${store} ${store === 'authStore'
              ? `user ${JSON.stringify(answer.state.user)} initializing ${answer.state.initializing}` : 'read'}`),
            (error) => report(`store ${store} refused: ${error.message}`));
        }
      }
      if (label === 'popup') {
        // Five records of 3 MB each: each is cut, and the earlier log stays.
        const huge = 'h'.repeat(3 * 1024 * 1024);
        for (let i = 0; i < 5; i += 1) call('plugin:log|log', { level: 3, message: `E2E popup huge ${i} ${huge}` });
        report('huge records sent');
      }
      if (label === 'main') {
        // An argument of 10 MB of the wrong type: the error quotes only its head.
        call('proto_sleep', { ms: 'x'.repeat(10 * 1024 * 1024) }).then(
          () => report('oversized argument accepted'),
          (error) => report(`oversized argument refused in ${error.message.length} characters: ${error.message.slice(-40)}`));
      }
      if (label === 'main') {
        let deep = 1;
        for (let i = 0; i < 1000; i += 1) deep = [deep];
        attempt('a deeply nested call', 'plugin:event|emit', { event: 'theme-changed', payload: deep });
        attempt('get_api_key', 'get_api_key', {});
        call('proto_sleep', { ms: Number.MAX_SAFE_INTEGER }).then(
          () => report('long sleep answered'),
          (error) => report(`long sleep failed ${error.message}`));
      }
    };
  });
})();
