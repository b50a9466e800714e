// Tells the benchmark that this page has loaded and run its start-up, and when
// its window first paints after being shown.
(() => {
  const post = (message) =>
    window.webkit.messageHandlers.quorvo.postMessage({
      cmd: 'plugin:log|log',
      args: { level: 3, message },
    });
  post(`BENCH loaded ${window.__QUORVO_LABEL__}`);
  let painted = false;
  const paint = () => {
    if (painted || document.visibilityState !== 'visible') return;
    painted = true;
    // The second frame callback runs once the first frame has been drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => post(`BENCH painted ${window.__QUORVO_LABEL__}`)));
  };
  document.addEventListener('visibilitychange', paint);
  paint();
})();
