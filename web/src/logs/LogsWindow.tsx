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

// Rows sit in blocks of a fixed number; the stylesheet lets the engine skip the
// layout and paint of blocks out of view, so a load of thousands of rows lays
// out only the few blocks on screen, and an append relays out the last block.
const BLOCK_ROWS = 100;

function newBlock(): HTMLElement {
  const block = document.createElement('div');
  block.className = 'log-block';
  return block;
}

function appendRows(box: HTMLElement | DocumentFragment, lines: LogLine[]): void {
  let block = box.lastElementChild as HTMLElement | null;
  for (const line of lines) {
    if (!block || block.childElementCount >= BLOCK_ROWS) {
      block = newBlock();
      box.append(block);
    }
    block.append(renderRow(line));
  }
}

function removeFirstRows(box: HTMLElement, count: number): void {
  let left = count;
  while (left > 0 && box.firstElementChild) {
    const block = box.firstElementChild;
    if (block.childElementCount <= left) {
      left -= block.childElementCount;
      block.remove();
      continue;
    }
    for (; left > 0 && block.firstElementChild; left--) block.firstElementChild.remove();
  }
}

// The rows are DOM nodes owned here, changed by what arrived: a record adds its
// rows and drops the oldest past the cap, without touching the others.
function applyChange(box: HTMLElement, change: LogChange): void {
  if (change.reset) {
    // Built off the page, so the load costs one insertion.
    const fragment = document.createDocumentFragment();
    appendRows(fragment, change.added);
    box.replaceChildren(fragment);
    return;
  }
  removeFirstRows(box, change.removed);
  appendRows(box, change.added);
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

  const scrollToEnd = () => {
    const el = box.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight > 1) el.scrollTop = el.scrollHeight;
  };

  const show = (change: LogChange) => {
    if (box.current) applyChange(box.current, change);
    setCount(lines.current.length);
    // One scroll per frame, however many records came in it.
    if (scrollPending.current) return;
    scrollPending.current = true;
    requestAnimationFrame(() => {
      scrollPending.current = false;
      scrollToEnd();
      // Blocks that were out of view count with an estimated height until they
      // are laid out; the last one is laid out once scrolled to, so the end is
      // looked for again in the next frame.
      requestAnimationFrame(scrollToEnd);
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
