// Injected into every page by bench/logs/run.sh (__DURATION__ is replaced).
// "logs" measures two pages in turn over the same seeded log: the program's
// logs window, then a stand-in for the former way (the whole text kept and
// re-split into rows on every change). Both loads are timed from the load
// command to the frame after the tail is in the rows. While a phase runs the
// program logs 1,000 records a second (bench/logs/feed_entry.cpp). Results go
// to standard output as "BENCH ..." log lines, read by measure.py.
(() => {
  const DURATION_MS = __DURATION__ * 1000;
  const TAIL_ROWS = 5000;
  const bridge = window.webkit.messageHandlers.quorvo;
  const label = window.__QUORVO_LABEL__;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 4, message: `BENCH ${text}` });
  const ready = (then) =>
    typeof window.__quorvoDispatch === 'function' ? then() : setTimeout(() => ready(then), 20);
  // Polls a condition each 20 ms; gives up after `capMs`.
  const waitFor = (test, capMs, then) => {
    const started = performance.now();
    const poll = () => {
      if (test()) return then(true);
      if (performance.now() - started > capMs) return then(false);
      setTimeout(poll, 20);
    };
    poll();
  };
  // The frame that shows a change has been produced once a task queued from
  // its animation frame callback runs.
  const afterFrame = (then) => requestAnimationFrame(() => setTimeout(then, 0));

  ready(() => {
    // The records come from the program's own logger (measure.py starts the
    // feeder when it reads a phase's start line); the other pages only open
    // the logs window.
    if (label === 'main') call('plugin:window|show', { label: 'logs' });
    if (label !== 'logs') return;

    const original = window.__quorvoDispatch;
    const handlers = [];
    window.__quorvoDispatch = (event, payload) => {
      original(event, payload);
      for (const handler of handlers) handler(event, payload);
    };
    let phaseName = '';
    document.addEventListener('keydown', (event) => {
      if (!phaseName || event.key.length !== 1) return;
      const name = phaseName;
      // The event's own timeStamp comes from another clock in WebKit.
      const t0 = performance.now();
      requestAnimationFrame((frame) => {
        const at = performance.timeOrigin + performance.now();
        const seen = performance.timeOrigin + t0;
        report(`key ${name} ${event.key} frame ${at.toFixed(3)} page ${(frame - t0).toFixed(1)} event ${seen.toFixed(3)}`);
      });
    });

    const phase = (name, then) => {
      phaseName = name;
      report(`phase ${name} start`);
      setTimeout(() => {
        phaseName = '';
        report(`phase ${name} end, rows ${rowCount(document)}`);
        then();
      }, DURATION_MS + 1000);
    };

    // The logs window groups its rows in blocks; the baseline page does not.
    const rowCount = (root) => root.querySelectorAll('.log-line, .baseline-line').length;

    // Times one load: `start` issues the load command; done once the rows were
    // replaced by at least the tail and the frame showing them is out.
    const timeLoad = (box, start, then) => {
      const mark = box.lastElementChild;
      const t0 = performance.now();
      const observer = new MutationObserver(() => {
        if ((mark && box.contains(mark)) || rowCount(box) < TAIL_ROWS) return;
        observer.disconnect();
        const rowsIn = performance.now() - t0;
        afterFrame(() => then(performance.now() - t0, rowsIn));
      });
      observer.observe(box, { childList: true });
      start();
    };

    const rows = () => document.querySelector('.logs-rows');
    waitFor(
      () => rowCount(document) >= TAIL_ROWS,
      60000,
      (shown) => {
        report(`ready, tail shown ${shown}`);
        // measure.py hands the window the focus now; the loads are timed after it.
        waitFor(
          () => document.hasFocus(),
          15000,
          (focused) => {
            report(`focus ${focused}`);
            const reload = [...document.querySelectorAll('.logs-actions button')].pop();
            let left = 3;
            const next = () => {
              if (left-- === 0) return phase('mended', baseline);
              timeLoad(rows(), () => reload.click(), (ms, rowsIn) => {
                report(`tail mended ${ms.toFixed(0)} ms from the load command (rows in at ${rowsIn.toFixed(0)} ms)`);
                setTimeout(next, 200);
              });
            };
            next();
          },
        );
      },
    );

    // The former way: the whole text kept; each change re-splits and re-parses
    // all of it and compares every row with the new lines (as a render of the
    // full list does), changes arriving in one task rendered together.
    function baseline() {
      document.getElementById('app').style.display = 'none';
      const box = document.createElement('div');
      box.style.cssText = 'height: 100vh; overflow: auto; font: 12px/1.5 monospace; white-space: pre';
      document.body.append(box);
      let text = '';
      let queued = false;
      const render = () => {
        queued = false;
        const lines = text === '' ? [] : text.split('\n');
        for (let i = 0; i < lines.length; i++) {
          const line = lines[i];
          const m =
            /^((?:\[[^\]]*\]){2,3})\[(TRACE|DEBUG|INFO|WARN|ERROR)\](.*)$/.exec(line) ||
            /^()\[(TRACE|DEBUG|INFO|WARN|ERROR)\](.*)$/.exec(line);
          const shown = m ? `${m[1]}[${m[2]}]${m[3]}` : line;
          let row = box.children[i];
          if (!row) {
            row = document.createElement('div');
            row.className = 'baseline-line';
            box.append(row);
          }
          if (row.textContent !== shown) row.textContent = shown;
        }
        while (box.children.length > lines.length) box.lastElementChild.remove();
        box.scrollTop = box.scrollHeight;
      };
      const levels = { 1: 'TRACE', 2: 'DEBUG', 3: 'INFO', 4: 'WARN', 5: 'ERROR' };
      timeLoad(
        box,
        () =>
          call('read_logs').then((answer) => {
            text = String(answer);
            render();
          }),
        (ms, rowsIn) => {
          report(`tail baseline ${ms.toFixed(0)} ms from the load command (rows in at ${rowsIn.toFixed(0)} ms)`);
          handlers.push((event, payload) => {
            if (event !== 'log://log') return;
            text += `[${levels[payload.level] ?? 'LOG'}] ${payload.message}\n`;
            if (queued) return;
            queued = true;
            queueMicrotask(render);
          });
          phase('baseline', () => report('done'));
        },
      );
    }
  });
})();
