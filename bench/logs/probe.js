// Injected into every page by bench/logs/run.sh (__DURATION__ is replaced).
// "logs" measures two pages in turn over the same seeded log: the program's
// logs window, then a stand-in for the former way (the whole text kept and
// re-split into rows on every record). "main" sends 1,000 records a second
// while a phase runs. Results go to standard output as "BENCH ..." log lines.
(() => {
  const DURATION_MS = __DURATION__ * 1000;
  const bridge = window.webkit.messageHandlers.quorvo;
  const label = window.__QUORVO_LABEL__;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 4, message: `BENCH ${text}` });
  const ready = (then) =>
    typeof window.__quorvoDispatch === 'function' ? then() : setTimeout(() => ready(then), 20);

  ready(() => {
    const original = window.__quorvoDispatch;
    const handlers = [];
    window.__quorvoDispatch = (event, payload) => {
      original(event, payload);
      for (const handler of handlers) handler(event, payload);
    };

    if (label === 'main') {
      call('plugin:window|show', { label: 'logs' });
      call('plugin:window|set_focus', { label: 'logs' });
      handlers.push((event, payload) => {
        const match = event === 'log://log' && /BENCH phase (\w+) start/.exec(String(payload?.message));
        if (!match) return;
        let sent = 0;
        const started = performance.now();
        const timer = setInterval(() => {
          const due = Math.min(DURATION_MS, performance.now() - started) - (sent * 1000) / 1000;
          for (let i = 0; i < due && sent < DURATION_MS; i++) {
            sent += 1;
            call('plugin:log|log', { level: 3, message: `record ${sent} of the ${match[1]} phase` });
          }
          if (performance.now() - started >= DURATION_MS) {
            clearInterval(timer);
            report(`sent ${sent} records in the ${match[1]} phase`);
          }
        }, 10);
      });
    }

    if (label !== 'logs') return;
    let latencies = [];
    document.addEventListener('keydown', (event) => {
      const t0 = event.timeStamp;
      requestAnimationFrame((frame) => latencies.push(frame - t0));
    });
    const percentile = (values, p) => {
      const sorted = [...values].sort((a, b) => a - b);
      return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN;
    };
    const phase = (name, then) => {
      latencies = [];
      report(`phase ${name} start`);
      setTimeout(() => {
        report(
          `phase ${name} end keys ${latencies.length} p50 ${percentile(latencies, 50).toFixed(1)} ms p99 ${percentile(latencies, 99).toFixed(1)} ms rows ${document.querySelectorAll('.log-line, .baseline-line').length}`,
        );
        then();
      }, DURATION_MS + 1000);
    };

    const waitTail = () => {
      // The seeded archive alone fills the window's 5,000 rows.
      if ((document.querySelector('.logs-rows')?.childElementCount ?? 0) < 5000) return setTimeout(waitTail, 5);
      requestAnimationFrame(() => {
        report(`tail mended ${performance.now().toFixed(0)} ms from page start`);
        phase('mended', baseline);
      });
    };
    waitTail();

    // The former way: all text kept, re-split and every row rendered again per record.
    function baseline() {
      document.getElementById('app').style.display = 'none';
      const box = document.createElement('div');
      box.style.cssText = 'height: 100vh; overflow: auto; font: 12px/1.5 monospace; white-space: pre';
      document.body.append(box);
      let text = '';
      const render = () => {
        box.innerHTML = '';
        for (const line of text === '' ? [] : text.split('\n')) {
          const row = document.createElement('div');
          row.className = 'baseline-line';
          const m = /^((?:\[[^\]]*\]){2,3})\[(TRACE|DEBUG|INFO|WARN|ERROR)\](.*)$/.exec(line) ||
            /^()\[(TRACE|DEBUG|INFO|WARN|ERROR)\](.*)$/.exec(line);
          row.textContent = m ? `${m[1]}[${m[2]}]${m[3]}` : line;
          box.append(row);
        }
        box.scrollTop = box.scrollHeight;
      };
      const started = performance.now();
      call('read_logs').then((answer) => {
        text = String(answer);
        render();
        requestAnimationFrame(() => {
          report(`tail baseline ${(performance.now() - started).toFixed(0)} ms from the load`);
          handlers.push((event, payload) => {
            if (event !== 'log://log') return;
            text += `[${payload.level === 3 ? 'INFO' : 'WARN'}] ${payload.message}\n`;
            render();
          });
          phase('baseline', () => report('done'));
        });
      });
    }
  });
})();
