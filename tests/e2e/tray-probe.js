// Injected into the pages by tray.test.sh, after probe.js. The test has no tray
// host to click in and no way into a page, so it appends steps to the log file
// ("E2E-DO <n> <command> <json arguments>"); the main page reads them with
// read_logs, runs each once through the bridge and reports the answer as
// "E2E main done <n> ok <json>" or "E2E main done <n> err <text>". Only steps
// written after this page's own start line count, so a later start of the
// program never repeats the steps of an earlier one.
(() => {
  if (window.__QUORVO_LABEL__ !== 'main') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E main ${text}` });

  const watchEvents = () => {
    if (typeof window.__quorvoDispatch !== 'function') {
      setTimeout(watchEvents, 20);
      return;
    }
    const original = window.__quorvoDispatch;
    window.__quorvoDispatch = (event, payload) => {
      if (event === 'navigate' || event === 'tray-switch-profile') {
        report(`event ${event} ${JSON.stringify(payload)}`);
      }
      original(event, payload);
    };
  };
  watchEvents();

  const token = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const startLine = `E2E main probe-start ${token}`;
  report(`probe-start ${token}`);
  let done = 0;
  const poll = async () => {
    try {
      const lines = (await call('read_logs')).split('\n');
      const start = lines.findIndex((line) => line.endsWith(startLine));
      for (const line of start < 0 ? [] : lines.slice(start + 1)) {
        const step = /^E2E-DO (\d+) (\S+) (.*)$/.exec(line);
        if (!step || Number(step[1]) <= done) continue;
        done = Number(step[1]);
        try {
          // Steps a later probe defines act on the page itself rather than the bridge.
          const local = (window.__quorvoE2eSteps || {})[step[2]];
          const args = JSON.parse(step[3]);
          const answer = local ? await local(args) : await call(step[2], args);
          report(`done ${step[1]} ok ${JSON.stringify(answer)}`);
        } catch (error) {
          report(`done ${step[1]} err ${error.message}`);
        }
      }
    } catch (error) {
      report(`read_logs failed ${error.message}`);
    }
    setTimeout(poll, 100);
  };
  poll();
})();
