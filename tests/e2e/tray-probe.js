// Injected into the pages by tray.test.sh, after probe.js. The test has no tray
// host to click in and no way into a page, so it appends steps to the log file
// ("E2E-DO <n> <command> <json arguments>"); the main page reads them with
// read_logs, runs each once through the bridge and reports the answer as
// "E2E main done <n> ok <json>" or "E2E main done <n> err <text>"; the "dom_"
// steps click, fill and read the page's own controls instead. Only steps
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

  // Steps whose name starts with "dom_" act on the page as a user would, instead of
  // calling a command: each waits (5 s at most) for its element.
  const element = async ({ selector, text }) => {
    for (let i = 0; i < 100; i += 1) {
      const found = [...document.querySelectorAll(selector)].find(
        (node) => text === undefined || node.textContent.trim() === text,
      );
      if (found) return found;
      await new Promise((done) => setTimeout(done, 50));
    }
    throw new Error(`no element ${selector}${text === undefined ? '' : ` "${text}"`}`);
  };
  const enabled = async (args) => {
    for (let i = 0; i < 100; i += 1) {
      const node = await element(args);
      if (!node.disabled) return node;
      await new Promise((done) => setTimeout(done, 50));
    }
    throw new Error(`${args.selector} stays disabled`);
  };
  const describe = (node) => ({
    text: node.textContent.trim(),
    disabled: Boolean(node.disabled),
    pressed: node.getAttribute('aria-pressed'),
    className: node.className,
    value: node.value,
  });
  const dom = {
    dom_click: async (args) => {
      const node = await enabled(args);
      node.click();
      return null;
    },
    dom_fill: async (args) => {
      const node = await element(args);
      const proto = node instanceof HTMLTextAreaElement ? HTMLTextAreaElement : node instanceof HTMLSelectElement ? HTMLSelectElement : HTMLInputElement;
      Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(node, args.value);
      node.dispatchEvent(new Event(node instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
      return null;
    },
    // What the elements that match show now (none is an empty list; nothing waits).
    dom_read: async ({ selector }) => [...document.querySelectorAll(selector)].map(describe),
  };

  // A status and the tray it leaves in one step: a state that lasts two seconds
  // (Done) is read before it ends, however long the test's own steps take.
  const steps = {
    ...dom,
    // Sends a command and goes on without its answer, so that the next steps reach the
    // program while it runs (an answer the model is still judging).
    send_only: async ({ cmd, args }) => {
      Promise.resolve(call(cmd, args)).catch(() => {});
      return null;
    },
    status_then_state: async (args) => {
      await call('set_tray_status', args);
      return call('e2e_tray_state');
    },
  };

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
          const local = (window.__quorvoE2eSteps || {})[step[2]] || steps[step[2]];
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
