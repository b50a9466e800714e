// Injected into every page by the update test. "main" reports the running
// version and every update prompt, and presses the prompt's primary button
// when the test asks for it, and shows the logs window; "logs" reports the tail it
// loaded once shown, then a record that arrived later.
(() => {
  const bridge = window.webkit.messageHandlers.quorvo;
  const label = window.__QUORVO_LABEL__;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E ${label} ${text}` });

  const whenReady = (then) => {
    if (typeof window.__quorvoDispatch === 'function' && document.getElementById('app')?.childElementCount) then();
    else setTimeout(() => whenReady(then), 50);
  };

  whenReady(async () => {
    const original = window.__quorvoDispatch;
    if (label === 'main') {
      let pressed = false;
      // The prompt renders after the snapshot; read its button once it is there.
      const prompt = (state) =>
        setTimeout(() => {
          const primary = document.querySelector('.update-actions .btn.primary');
          report(`update prompt ${state.status} ${state.version} [${primary?.textContent ?? 'no button'}] ${state.error ?? ''}`);
          if (state.status === 'ready' && !pressed && primary) {
            pressed = true;
            primary.click();
          }
        }, 200);
      // The log's records reach only pages that listen to them.
      const listens = window.__quorvoListens;
      window.__quorvoListens = (event) => event === 'log://log' || listens(event);
      window.__quorvoDispatch = (event, payload) => {
        original(event, payload);
        if (event === 'log://log' && String(payload?.message).includes('E2E logs tail shown')) {
          report('later record');
        }
        if (event === 'store-changed' && payload?.store === 'updaterStore' && payload.state.shouldPrompt) {
          prompt(payload.state);
        }
      };
      report(`version ${await call('plugin:app|version')}`);
      // A hidden logs window keeps no rows: it is shown, as the tray's item does.
      call('plugin:window|show', { label: 'logs' }).catch((error) => report(`logs not shown ${error}`));
      // The page's own check starts with the page, so on a busy machine it may have
      // settled before the lines above ran: what it left is read back once.
      const snapshot = await call('store_get', { store: 'updaterStore' });
      if (snapshot?.state?.shouldPrompt) prompt(snapshot.state);
    }
    if (label === 'logs') {
      const rows = () => [...document.querySelectorAll('.log-line')].map((row) => row.textContent);
      const waitRows = () => {
        const shown = rows();
        if (!shown.some((text) => text.includes('E2E main version'))) {
          setTimeout(waitRows, 100);
          return;
        }
        report(`tail shown ${shown.length} rows`);
        const watch = () => {
          if (rows().some((text) => text.includes('E2E main later record'))) report('live row seen');
          else setTimeout(watch, 100);
        };
        watch();
      };
      waitRows();
    }
  });
})();
