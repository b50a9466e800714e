import { invoke } from './bridge';

export interface Logger {
  debug(message: string, ...args: unknown[]): void;
  info(message: string, ...args: unknown[]): void;
  warn(message: string, ...args: unknown[]): void;
  error(message: string, ...args: unknown[]): void;
  child(scope: string): Logger;
}

export const noopLogger: Logger = {
  debug() {},
  info() {},
  warn() {},
  error() {},
  child() {
    return noopLogger;
  },
};

let root: Logger = noopLogger;

export function getLogger(): Logger {
  return root;
}

export function setLogger(logger: Logger): void {
  root = logger;
}

// A field whose name says it holds a credential never reaches a record, however
// deep it sits in the value.
const SECRET_FIELD = /token|key|authorization|password|secret/i;

function redactSecrets(this: unknown, name: string, value: unknown): unknown {
  if (name !== '' && !Array.isArray(this) && SECRET_FIELD.test(name)) return '[redacted]';
  return value;
}

const FINISH_REASONS = new Set(['stop', 'length', 'content_filtered', 'tool_calls', 'error']);

/** Renders one extra log argument; an error never carries its message or stack. */
export function formatLogArgument(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) {
    const out: Record<string, unknown> = { error: true };
    const carrier = value as Error & { statusCode?: unknown; status?: unknown; finishReason?: unknown };
    const status = typeof carrier.statusCode === 'number' ? carrier.statusCode : carrier.status;
    if (typeof status === 'number' && Number.isInteger(status) && status >= 100 && status <= 599) {
      out.statusCode = status;
    }
    if (typeof carrier.finishReason === 'string' && FINISH_REASONS.has(carrier.finishReason)) {
      out.finishReason = carrier.finishReason;
    }
    return JSON.stringify(out);
  }
  try {
    const text = JSON.stringify(value, redactSecrets);
    return text === undefined ? '' : text;
  } catch {
    return '[unavailable]';
  }
}

// The facade's own method is the third frame above the capture point, so every
// record of one level carries the same location.
function callerLocation(): string | undefined {
  const stack = new Error().stack;
  if (!stack) return undefined;
  const lines = stack.split('\n');
  if (lines[0]?.startsWith('Error')) {
    const frame = lines[3]?.trim();
    if (!frame) return undefined;
    const named = /^at (.+) \((.+):(\d+):(\d+)\)$/.exec(frame);
    if (named) return `${named[1]}@${named[2]}:${named[3]}:${named[4]}`;
    const bare = /^at (.+):(\d+):(\d+)$/.exec(frame);
    if (bare) return `<anonymous>@${bare[1]}:${bare[2]}:${bare[3]}`;
    return undefined;
  }
  const entries = lines
    .map((line) => line.split('@'))
    .filter((parts) => parts[0] !== '' && parts.slice(1).join('@') !== '[native code]' && parts.length > 1);
  const third = entries[2];
  return third ? third.filter((part) => part !== '').join('@') : undefined;
}

function send(level: number, text: string): void {
  const location = callerLocation();
  const args: Record<string, unknown> = { level, message: text };
  if (location) args.location = location;
  invoke('plugin:log|log', args).catch(() => {});
}

export function createLogger(scope?: string): Logger {
  const record = (message: string, args: unknown[]) => {
    const prefixed = scope ? `[${scope}] ${message}` : message;
    return args.length ? `${prefixed} ${args.map(formatLogArgument).join(' ')}` : prefixed;
  };
  return {
    debug: (message, ...args) => send(2, record(message, args)),
    info: (message, ...args) => send(3, record(message, args)),
    warn: (message, ...args) => send(4, record(message, args)),
    error: (message, ...args) => send(5, record(message, args)),
    child: (name) => createLogger(scope ? `${scope}:${name}` : name),
  };
}

export function initLogger(): void {
  setLogger(createLogger());
}
