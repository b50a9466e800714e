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

    // Long tasks: a 5 ms timer that runs late shows the main thread was busy.
    // Answers a function that stops it and answers the longest gaps seen.
    const driftProbe = () => {
      const gaps = [];
      let last = performance.now();
      const timer = setInterval(() => {
        const now = performance.now();
        if (now - last > 20) gaps.push(now - last);
        last = now;
      }, 5);
      return () => {
        clearInterval(timer);
        return gaps.sort((a, b) => b - a).slice(0, 3).map((g) => g.toFixed(0)).join('/') || '-';
      };
    };

    // Times one load: `start` issues the load command; `rowsIn` tells (on each
    // change of `target`) when the rows show the answer; done once the frame
    // showing them is out. Reports where the time went: rows in the page, the
    // next frame's start, the frame out, and the longest tasks meanwhile.
    const timeLoad = (target, observed, rowsShown, start, then) => {
      const t0 = performance.now();
      const stopDrift = driftProbe();
      const observer = new MutationObserver(() => {
        if (!rowsShown()) return;
        observer.disconnect();
        const rowsIn = performance.now() - t0;
        requestAnimationFrame(() => {
          const frameStart = performance.now() - t0;
          setTimeout(() => {
            const detail = `rows in at ${rowsIn.toFixed(0)} ms, frame began ${frameStart.toFixed(0)} ms, ` +
              `longest tasks ${stopDrift()} ms`;
            then(performance.now() - t0, detail);
          }, 0);
        });
      });
      observer.observe(target, observed);
      start();
    };

    // The load command alone, without the page's work: the core's read and the
    // answer's way to the page.
    const roundTrips = (left, then) => {
      if (left === 0) return then();
      const t0 = performance.now();
      call('logs_tail').then((answer) => {
        report(`logs_tail answered ${String(answer).length} chars in ${(performance.now() - t0).toFixed(0)} ms`);
        setTimeout(() => roundTrips(left - 1, then), 200);
      });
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
            // The window shows a load's answer in the rows it has, so the end of
            // a load is told by the reload button: busy from the click until the
            // answer is in the rows.
            let busy = false;
            const answered = () => {
              if (reload.disabled) busy = true;
              return busy && !reload.disabled && rowCount(rows()) >= TAIL_ROWS;
            };
            let left = 3;
            const next = () => {
              if (left-- === 0) return phase('mended', baseline);
              busy = false;
              timeLoad(reload, { attributes: true }, answered, () => reload.click(), (ms, detail) => {
                report(`tail mended ${ms.toFixed(0)} ms from the load command (${detail})`);
                setTimeout(next, 200);
              });
            };
            roundTrips(3, next);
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
        { childList: true },
        () => rowCount(box) >= TAIL_ROWS,
        () =>
          call('read_logs').then((answer) => {
            text = String(answer);
            render();
          }),
        (ms, detail) => {
          report(`tail baseline ${ms.toFixed(0)} ms from the load command (${detail})`);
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
