import { useEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../i18n/format';
import { invoke, listen } from '../shell/bridge';
import { copyText } from '../shell/helpers';
import { Button, Toggle } from '../ui';
import { LOG_LINE_CAP, LogLines, liveRecordText, type LogChange, type LogLine } from './logLines';
import './logs.css';

const COPIED_MS = 1500;
// Records arriving within one frame reach the rows together.
const FLUSH_MS = 16;

function renderRow(line: LogLine): HTMLElement {
  const row = document.createElement('div');
  row.className = 'log-line';
  if (line.ts) {
    const ts = document.createElement('span');
    ts.className = 'log-ts';
    ts.textContent = line.ts;
    row.append(ts);
  }
  if (line.level) {
    const badge = document.createElement('span');
    badge.className = `log-level log-${line.level.toLowerCase()}`;
    badge.textContent = `[${line.level}]`;
    row.append(badge);
  }
  const rest = document.createElement('span');
  rest.className = 'log-rest';
  rest.textContent = line.rest;
  row.append(rest);
  return row;
}

// The rows are DOM nodes owned here, changed by what arrived: a record adds its
// rows and drops the oldest past the cap, without touching the others.
function applyChange(box: HTMLElement, change: LogChange): void {
  if (change.reset) {
    box.replaceChildren(...change.added.map(renderRow));
    return;
  }
  for (let i = 0; i < change.removed && box.firstChild; i++) box.firstChild.remove();
  if (change.added.length === 1) {
    box.append(renderRow(change.added[0]));
  } else if (change.added.length > 1) {
    const fragment = document.createDocumentFragment();
    for (const line of change.added) fragment.append(renderRow(line));
    box.append(fragment);
  }
}

export function LogsWindow() {
  const t = useT();
  const lines = useRef(new LogLines());
  const box = useRef<HTMLDivElement>(null);
  const [count, setCount] = useState(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [copied, setCopied] = useState(false);
  const [wrap, setWrap] = useState(false);
  const scrollPending = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  const pending = useRef<string[]>([]);
  const flushTimer = useRef<ReturnType<typeof setTimeout>>();

  const show = (change: LogChange) => {
    if (box.current) applyChange(box.current, change);
    setCount(lines.current.length);
    // One scroll per frame, however many records came in it.
    if (scrollPending.current) return;
    scrollPending.current = true;
    requestAnimationFrame(() => {
      scrollPending.current = false;
      const el = box.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
  };

  const flush = () => {
    flushTimer.current = undefined;
    if (pending.current.length === 0) return;
    const text = pending.current.join('');
    pending.current = [];
    show(lines.current.append(text));
  };

  // A hidden window's timers run seldom: what waits is capped as the rows are.
  const receive = (payload: unknown) => {
    pending.current.push(liveRecordText(payload));
    if (pending.current.length > LOG_LINE_CAP) pending.current.splice(0, pending.current.length - LOG_LINE_CAP);
    if (flushTimer.current === undefined) flushTimer.current = setTimeout(flush, FLUSH_MS);
  };

  const load = async () => {
    setLoading(true);
    setError('');
    try {
      const tail = await invoke<string>('logs_tail');
      // Records that came while loading were shown before the answer replaces them.
      flush();
      show(lines.current.replace(tail));
    } catch (failure) {
      flush();
      setError(String(failure));
      show(lines.current.clear());
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    const stop = listen('log://log', receive);
    load();
    return () => {
      stop();
      clearTimeout(copiedTimer.current);
      clearTimeout(flushTimer.current);
    };
  }, []);

  const copyAll = async () => {
    if (!(await copyText(lines.current.text()))) return;
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div class="logs-window">
      <header class="logs-header">
        <h1 class="logs-title">{t('logs.title')}</h1>
        <div class="logs-actions">
          <Toggle checked={wrap} onCheckedChange={setWrap} label={t('logs.wrap')} />
          <Button size="sm" disabled={count === 0} onclick={copyAll}>
            {copied ? t('common.copied') : t('logs.copyAll')}
          </Button>
          <Button size="sm" disabled={loading} onclick={load}>
            {loading ? t('common.loading') : t('common.refresh')}
          </Button>
        </div>
      </header>
      {error && <p class="logs-error">{error}</p>}
      <div class={`logs-box${wrap ? ' wrap' : ''}${count === 0 ? ' empty' : ''}`} data-testid="log-box">
        {count === 0 && <p class="logs-empty">{t('logs.empty')}</p>}
        <div class="logs-rows" ref={box} />
      </div>
    </div>
  );
}
