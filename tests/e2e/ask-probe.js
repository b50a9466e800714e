// Injected into the pages by ask.test.sh, after probe.js and tray-probe.js. In the
// main page it types into the Ask view and clicks its controls when the test asks
// ("E2E-ASK <n> send <action index> <JSON text>" in the log), without waiting for
// the answer, and reports every change of the rendered answers as
// "E2E main ask replies <JSON list>" and the time from the click to the rendered
// answer as "E2E main ask rendered <n> <ms>".
(() => {
  if (window.__QUORVO_LABEL__ !== 'main') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E main ${text}` });

  let clicked = null;
  let last = '';
  const replies = () => [...document.querySelectorAll('.ask-reply')].map((node) => node.textContent);
  const watch = () => {
    const now = replies();
    const text = JSON.stringify(now);
    if (text === last) return;
    const grew = now.length > JSON.parse(last || '[]').length;
    last = text;
    report(`ask replies ${text}`);
    if (grew && clicked) {
      report(`ask rendered ${clicked.step} ${(performance.now() - clicked.at).toFixed(2)}`);
      clicked = null;
    }
  };
  const start = () => {
    if (!document.body) {
      setTimeout(start, 20);
      return;
    }
    new MutationObserver(watch).observe(document.body, { childList: true, subtree: true, characterData: true });
  };
  start();

  const send = async (step, index, text) => {
    const field = document.querySelector('.ask-field');
    if (!field) {
      report(`ask failed ${step} no composer`);
      return;
    }
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    // A hidden window draws no frames: wait for the rendered menu, not for a frame.
    const rendered = async (selector) => {
      for (let i = 0; i < 200; i += 1) {
        const found = document.querySelectorAll(selector);
        if (found.length > 0) return found;
        await new Promise((done) => setTimeout(done, 10));
      }
      return [];
    };
    await new Promise((done) => setTimeout(done, 0));
    document.querySelector('.ask-menu-button').click();
    const item = (await rendered('.ask-menu-item'))[index];
    if (!item) {
      report(`ask failed ${step} no menu`);
      return;
    }
    clicked = { step, at: performance.now() };
    item.click();
  };

  const token = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const startLine = `E2E main ask-probe-start ${token}`;
  report(`ask-probe-start ${token}`);
  let done = 0;
  const poll = async () => {
    try {
      const lines = (await call('read_logs')).split('\n');
      const first = lines.findIndex((line) => line.endsWith(startLine));
      for (const line of first < 0 ? [] : lines.slice(first + 1)) {
        const step = /^E2E-ASK (\d+) send (\d) (.*)$/.exec(line);
        if (!step || Number(step[1]) <= done) continue;
        done = Number(step[1]);
        await send(Number(step[1]), Number(step[2]), JSON.parse(step[3]));
      }
    } catch (error) {
      report(`ask-probe failed ${error.message}`);
    }
    setTimeout(poll, 50);
  };
  poll();
})();
