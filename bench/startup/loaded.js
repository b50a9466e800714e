// Tells the benchmark that this page has loaded and run its start-up.
window.webkit.messageHandlers.quorvo.postMessage({
  cmd: 'plugin:log|log',
  args: { level: 3, message: `BENCH loaded ${window.__QUORVO_LABEL__}` },
});
