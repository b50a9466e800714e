// Injected into the main page by bench/ask/run.sh, after probe.js and tray-probe.js.
// When the log asks ("E2E-ASK <n> send <action index> <JSON text>") it types into
// the Ask view, clicks Send through the action menu and reports the time from the
// click to the rendered answer as "E2E main ask rendered <n> <ms> <JSON stamps>",
// the stamps being when each chatThreadStore snapshot reached the page and how long
// the page took over it. It stays quiet while an answer is awaited: no log reads, no
// reports, and a rendered answer is recognised by counting the answers, so the
// measurement does not pay for the probe's own work as the thread grows.
(() => {
  if (window.__QUORVO_LABEL__ !== 'main') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E main ${text}` });

  let clicked = null;
  const answers = () => document.getElementsByClassName('ask-reply').length;
  const watch = () => {
    if (!clicked || answers() <= clicked.count) return;
    const done = clicked;
    clicked = null;
    const total = performance.now() - done.at;
    report(`ask rendered ${done.step} ${total.toFixed(2)} ${JSON.stringify(done.stamps)}`);
    setTimeout(poll, 0);
  };

  let wrapped = false;
  const wrapDispatch = () => {
    const dispatch = window.__quorvoDispatch;
    if (wrapped || typeof dispatch !== 'function') return;
    wrapped = true;
    window.__quorvoDispatch = (event, payload) => {
      if (!clicked || event !== 'store-changed') return dispatch(event, payload);
      const at = performance.now();
      const result = dispatch(event, payload);
      const stamp = { store: payload && payload.store, at: Number((at - clicked.at).toFixed(2)) };
      clicked.stamps.push(stamp);
      // Queued after the view's own render task, so it stamps the end of the render.
      queueMicrotask(() => {
        stamp.took = Number((performance.now() - at).toFixed(2));
      });
      return result;
    };
  };

  const start = () => {
    if (!document.body) {
      setTimeout(start, 20);
      return;
    }
    new MutationObserver(watch).observe(document.body, { childList: true, subtree: true });
  };
  start();

  const rendered = async (selector) => {
    for (let i = 0; i < 200; i += 1) {
      const found = document.querySelectorAll(selector);
      if (found.length > 0) return found;
      await new Promise((done) => setTimeout(done, 10));
    }
    return [];
  };

  const send = async (step, index, text) => {
    wrapDispatch();
    const field = document.querySelector('.ask-field');
    if (!field) {
      report(`ask failed ${step} no composer`);
      return false;
    }
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((done) => setTimeout(done, 0));
    document.querySelector('.ask-menu-button').click();
    const item = (await rendered('.ask-menu-item'))[index];
    if (!item) {
      report(`ask failed ${step} no menu`);
      return false;
    }
    clicked = { step, at: performance.now(), count: answers(), stamps: [] };
    item.click();
    return true;
  };

  const token = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const startLine = `E2E main ask-probe-start ${token}`;
  report(`ask-probe-start ${token}`);
  let done = 0;
  let polling = false;
  async function poll() {
    if (clicked || polling) return;
    polling = true;
    try {
      const lines = (await call('read_logs')).split('\n');
      const first = lines.findIndex((line) => line.endsWith(startLine));
      for (const line of first < 0 ? [] : lines.slice(first + 1)) {
        const step = /^E2E-ASK (\d+) send (\d) (.*)$/.exec(line);
        if (!step || Number(step[1]) <= done) continue;
        done = Number(step[1]);
        if (await send(Number(step[1]), Number(step[2]), JSON.parse(step[3]))) break;
      }
    } catch (error) {
      report(`ask-probe failed ${error.message}`);
    }
    polling = false;
    // While an answer is awaited the rendered answer starts the next poll.
    if (!clicked) setTimeout(poll, 20);
  }
  poll();
})();
