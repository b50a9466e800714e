// Injected into the pages by page-start.test.sh, after probe.js. Main keeps a
// text in a field, typed once in this tab, and says what the field holds once
// all three pages have started (the e2e-ping): a reload of main, which loses
// what only the page held, shows as an empty field.
(() => {
  if (window.__QUORVO_LABEL__ !== 'main') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const report = (text) =>
    bridge.postMessage({ cmd: 'plugin:log|log', args: { level: 3, message: `E2E main ${text}` } });
  const field = document.createElement('input');
  document.body.appendChild(field);
  if (!sessionStorage.getItem('e2e-typed')) {
    sessionStorage.setItem('e2e-typed', '1');
    field.value = 'half a sentence';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    report('typed');
  }
  const watch = () => {
    if (typeof window.__quorvoDispatch !== 'function') {
      setTimeout(watch, 20);
      return;
    }
    const original = window.__quorvoDispatch;
    window.__quorvoDispatch = (event, payload) => {
      if (event === 'e2e-ping') report(`field holds "${field.value}"`);
      original(event, payload);
    };
  };
  watch();
})();
