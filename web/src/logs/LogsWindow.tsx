import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../i18n/format';
import { invoke, listen } from '../shell/bridge';
import { copyText } from '../shell/helpers';
import { Button, Toggle } from '../ui';
import { LOG_LINE_CAP, LogLines, liveRecordText, type LogChange, type LogLine } from './logLines';
import './logs.css';

const COPIED_MS = 1500;

const hidden = () => document.visibilityState === 'hidden';
// Records arriving within a twentieth of a second reach the rows together: one
// relayout for them all, and frames free for keys in between.
const FLUSH_MS = 50;

// Which parts a row shows, so that a row dropped from the start can take a new
// line of the same parts in place: a steady stream then makes no nodes to
// collect, and the collector's pauses stay out of the frames.
const rowParts = new WeakMap<Element, string>();

function partsOf(line: LogLine): string {
  return (line.ts ? 't' : '') + (line.level ? 'l' : '');
}

function span(className: string, text: string): HTMLElement {
  const el = document.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

function setText(el: Element, text: string): void {
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling && text !== '') (node as Text).data = text;
  else el.textContent = text;
}

function badgeClass(level: string): string {
  return `log-level log-${level.toLowerCase()}`;
}

function renderRow(line: LogLine): HTMLElement {
  const row = document.createElement('div');
  row.className = 'log-line';
  if (line.ts) row.append(span('log-ts', line.ts));
  if (line.level) row.append(span(badgeClass(line.level), `[${line.level}]`));
  row.append(span('log-rest', line.rest));
  rowParts.set(row, partsOf(line));
  return row;
}

function refillRow(row: Element, line: LogLine): void {
  let part = row.firstElementChild as Element;
  if (line.ts) {
    setText(part, line.ts);
    part = part.nextElementSibling as Element;
  }
  if (line.level) {
    const wanted = badgeClass(line.level);
    if (part.className !== wanted) part.className = wanted;
    setText(part, `[${line.level}]`);
    part = part.nextElementSibling as Element;
  }
  setText(part, line.rest);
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

function appendRows(box: HTMLElement | DocumentFragment, lines: LogLine[], spare: Element[] = []): void {
  let block = box.lastElementChild as HTMLElement | null;
  for (const line of lines) {
    if (!block || block.childElementCount >= BLOCK_ROWS) {
      block = newBlock();
      box.append(block);
    }
    const reuse = spare.length > 0 && rowParts.get(spare[spare.length - 1]) === partsOf(line);
    const row = reuse ? (spare.pop() as Element) : renderRow(line);
    if (reuse) refillRow(row, line);
    block.append(row);
  }
}

/** Takes the first rows out; answers them, oldest last, for reuse. */
function removeFirstRows(box: HTMLElement, count: number): Element[] {
  const taken: Element[] = [];
  let left = count;
  while (left > 0 && box.firstElementChild) {
    const block = box.firstElementChild;
    if (block.childElementCount <= left) {
      left -= block.childElementCount;
      taken.push(...block.children);
      block.remove();
      continue;
    }
    for (; left > 0 && block.firstElementChild; left--) {
      const row = block.firstElementChild;
      row.remove();
      taken.push(row);
    }
  }
  return taken.reverse();
}

/**
 * Shows `lines` in the rows already there, in place: a row of the same parts
 * takes its new texts, any other is swapped for a new one; rows beyond the
 * lines go, lines beyond the rows are appended. A reload then changes texts
 * rather than thousands of nodes: no styles to resolve again and no old rows
 * for the collector.
 */
function refillRows(box: HTMLElement, lines: LogLine[]): void {
  // A selection in the old rows would now cover other text; replaced rows lost it.
  const selection = document.getSelection();
  if (selection && (box.contains(selection.anchorNode) || box.contains(selection.focusNode))) {
    selection.removeAllRanges();
  }
  const rows = box.querySelectorAll('.log-line');
  const kept = Math.min(rows.length, lines.length);
  for (let i = 0; i < kept; i++) {
    if (rowParts.get(rows[i]) === partsOf(lines[i])) refillRow(rows[i], lines[i]);
    else rows[i].replaceWith(renderRow(lines[i]));
  }
  for (let i = rows.length - 1; i >= kept; i--) {
    const block = rows[i].parentElement;
    rows[i].remove();
    if (block && !block.firstElementChild) block.remove();
  }
  if (lines.length > kept) appendRows(box, lines.slice(kept));
}

/** The lines the rows show, as they came: a row's parts make up its line. */
function shownText(box: HTMLElement): string {
  let text = '';
  for (const row of box.getElementsByClassName('log-line')) text += `${row.textContent}\n`;
  return text;
}

// The rows are DOM nodes owned here, changed by what arrived: a record adds its
// rows and drops the oldest past the cap, without touching the others.
function applyChange(box: HTMLElement, change: LogChange): void {
  if (change.reset) {
    if (box.firstElementChild) {
      refillRows(box, change.added);
      return;
    }
    // Built off the page, so the first load costs one insertion.
    const fragment = document.createDocumentFragment();
    appendRows(fragment, change.added);
    box.append(fragment);
    return;
  }
  appendRows(box, change.added, removeFirstRows(box, change.removed));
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
  // The program shows this page's title as the window's, in the panel too.
  const windowTitle = t('logs.windowTitle');
  useEffect(() => {
    document.title = windowTitle;
  }, [windowTitle]);

  const scrollToEnd = () => {
    const el = box.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight > 1) el.scrollTop = el.scrollHeight;
  };

  // One scroll per frame, however many records came in it.
  const keepEnd = () => {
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

  const show = (change: LogChange) => {
    if (box.current) applyChange(box.current, change);
    setCount(lines.current.length);
    keepEnd();
  };

  // Wrapping changes every row's height: a view at the end stays at the end.
  const atEndBeforeWrap = useRef(false);
  const changeWrap = (next: boolean) => {
    const el = box.current;
    atEndBeforeWrap.current = !el || el.scrollHeight - el.scrollTop - el.clientHeight <= 1;
    setWrap(next);
  };
  useLayoutEffect(() => {
    if (!atEndBeforeWrap.current) return;
    atEndBeforeWrap.current = false;
    scrollToEnd();
    keepEnd();
  }, [wrap]);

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

  // The window is shown seldom and hidden for weeks while every correction logs
  // lines: hidden, it keeps no rows and does not listen to the records (the program
  // then does not even send them here), so its page does not grow by thousands of
  // rows nobody sees. Shown again, it reads the file's last lines as a reload does;
  // the file keeps every line.
  const stopListening = useRef<() => void>();
  const showRows = () => {
    stopListening.current ??= listen('log://log', receive);
    void load();
  };
  const hideRows = () => {
    stopListening.current?.();
    stopListening.current = undefined;
    pending.current = [];
    clearTimeout(flushTimer.current);
    flushTimer.current = undefined;
    show(lines.current.clear());
  };

  useEffect(() => {
    const onVisibility = () => (hidden() ? hideRows() : showRows());
    document.addEventListener('visibilitychange', onVisibility);
    if (!hidden()) showRows();
    return () => {
      stopListening.current?.();
      document.removeEventListener('visibilitychange', onVisibility);
      clearTimeout(copiedTimer.current);
      clearTimeout(flushTimer.current);
    };
  }, []);

  const copyAll = async () => {
    if (!box.current || !(await copyText(shownText(box.current)))) return;
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div class="logs-window">
      <header class="logs-header">
        <h1 class="logs-title">{t('logs.title')}</h1>
        <div class="logs-actions">
          <Toggle checked={wrap} onCheckedChange={changeWrap} label={t('logs.wrap')} />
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
