// Injected into every page by the end-to-end test (QUORVO_E2E_SCRIPT). It talks
// to the native side only through the page's own bridge and reports what it
// saw as log records ("E2E <label> ..."), which the test reads from the log file.
(() => {
  const bridge = window.webkit.messageHandlers.quorvo;
  const label = window.__QUORVO_LABEL__;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E ${label} ${text}` });

  const whenDispatchReady = (then) => {
    if (typeof window.__quorvoDispatch === 'function') then();
    else setTimeout(() => whenDispatchReady(then), 20);
  };

  whenDispatchReady(async () => {
    const seen = new Set();
    let pinged = false;
    const original = window.__quorvoDispatch;
    window.__quorvoDispatch = (event, payload) => {
      if (event === 'e2e-ping') report(`event e2e-ping ${JSON.stringify(payload)}`);
      // A page announces itself when it has started and again whenever main asks,
      // so main counts all three whichever page loads last.
      if (event === 'e2e-hello') call('plugin:event|emit', { event: 'e2e-ready', payload: label });
      if (event === 'e2e-ready' && label === 'main' && !pinged) {
        seen.add(payload);
        if (seen.size === 3) {
          pinged = true;
          call('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } });
        }
      }
      if (event === 'deep-link://new-url') {
        // The link carries a sign-in code: report only whether it arrived whole.
        const intact = Array.isArray(payload) && payload.length === 1 &&
          payload[0] === 'quorvo://auth/callback?code=secret-code';
        report(`deep link ${intact ? 'intact' : 'damaged'}`);
      }
      original(event, payload);
    };
    report(`label ${label} at ${location.protocol}//${location.host}${location.pathname}`);
    report(`date locale ${JSON.stringify(window.__QUORVO_DATE_LOCALE__)}`);
    try {
      const answer = await call('proto_sleep', { ms: 10 });
      report(`invoke answered ${JSON.stringify(answer)}`);
    } catch (error) {
      report(`invoke failed ${error.message}`);
    }
    try {
      await call('read_log');
      report('unknown command answered');
    } catch (error) {
      report(`rejected: ${error.message}`);
    }
    call('plugin:event|emit', { event: 'e2e-ready', payload: label });
    if (label === 'main') call('plugin:event|emit', { event: 'e2e-hello', payload: null });
  });
})();
