// The logs window's lines: parsed once when they arrive, counted up to a cap,
// and handed to the view as changes (lines dropped from the start, lines
// added), so a long-running window never re-reads what it already shows.

export const LOG_LINE_CAP = 5000;

export interface LogLine {
  /** The bracketed fields before the level (date, time, target), or "". */
  ts: string;
  /** TRACE, DEBUG, INFO, WARN or ERROR; "" when the line has none. */
  level: string;
  rest: string;
  /** The line as it came. */
  raw: string;
}

export interface LogChange {
  /** Every shown line goes first (a load). */
  reset: boolean;
  /** Lines dropped from the start. */
  removed: number;
  added: LogLine[];
}

const LEVEL = '(TRACE|DEBUG|INFO|WARN|ERROR)';
const FILE_LINE = new RegExp(`^((?:\\[[^\\]]*\\]){2,3})\\[${LEVEL}\\]([\\s\\S]*)$`);
const LIVE_LINE = new RegExp(`^\\[${LEVEL}\\]([\\s\\S]*)$`);
// Terminal colour and cursor sequences that a record may carry.
const TERMINAL_ESCAPE = /[\u001b\u009b][[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g;

const LIVE_LEVELS: Record<number, string> = { 1: 'TRACE', 2: 'DEBUG', 3: 'INFO', 4: 'WARN', 5: 'ERROR' };

export function parseLogLine(raw: string): LogLine {
  const file = FILE_LINE.exec(raw);
  if (file) return { ts: file[1], level: file[2], rest: file[3], raw };
  const live = LIVE_LINE.exec(raw);
  if (live) return { ts: '', level: live[1], rest: live[2], raw };
  return { ts: '', level: '', rest: raw, raw };
}

export function stripTerminalEscapes(message: string): string {
  return message.replace(TERMINAL_ESCAPE, '');
}

/** The name a live record shows for its numeric level; LOG for an unknown one. */
export function liveLevelName(level: unknown): string {
  return (typeof level === 'number' && LIVE_LEVELS[level]) || 'LOG';
}

/**
 * A "log://log" record as the text it appends, ending in a line feed. The
 * program's records carry the whole line as the log file holds it: that line is
 * shown as it stands, so that a live row reads like the same row after a reload.
 * Any other message gets its level in front: "[LEVEL] message".
 */
export function liveRecordText(payload: unknown): string {
  const record = (payload ?? {}) as { level?: unknown; message?: unknown };
  const raw = typeof record.message === 'string' ? record.message : String(record.message ?? '');
  const message = stripTerminalEscapes(raw);
  const firstLine = message.split('\n', 1)[0];
  if (FILE_LINE.test(firstLine)) return `${message}\n`;
  return `[${liveLevelName(record.level)}] ${message}\n`;
}

function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  // A final line feed ends the last line; it starts no empty one.
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/**
 * Which lines a change adds and drops. It keeps no line itself: the rows are
 * the one copy. A line kept here would outlive a few young collections of the
 * script heap and be promoted, so a steady stream would pile dead lines up in
 * the old generation until a full collection.
 */
export class LogLines {
  private count = 0;

  constructor(private readonly cap = LOG_LINE_CAP) {}

  get length(): number {
    return this.count;
  }

  /** Replaces everything with the last lines of `text` (a load). */
  replace(text: string): LogChange {
    const raw = splitLines(text);
    const added = raw.slice(Math.max(0, raw.length - this.cap)).map(parseLogLine);
    this.count = added.length;
    return { reset: true, removed: 0, added };
  }

  /** Appends the lines of `text`, dropping the oldest beyond the cap. */
  append(text: string): LogChange {
    const raw = splitLines(text);
    const fresh = raw.slice(Math.max(0, raw.length - this.cap)).map(parseLogLine);
    const before = this.count;
    const over = Math.max(0, before + fresh.length - this.cap);
    this.count = before + fresh.length - over;
    const removedShown = Math.min(over, before);
    return { reset: false, removed: removedShown, added: fresh.slice(over - removedShown) };
  }

  clear(): LogChange {
    this.count = 0;
    return { reset: true, removed: 0, added: [] };
  }
}
