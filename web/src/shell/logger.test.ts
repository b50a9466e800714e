import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLogger, formatLogArgument } from './logger';

interface Sent {
  cmd: string;
  args: { level: number; message: string; location?: string };
}

let sent: Sent[] = [];

beforeEach(() => {
  sent = [];
  window.webkit = {
    messageHandlers: {
      quorvo: {
        postMessage: (message: { cmd: string; args: Record<string, unknown> }) => {
          sent.push(message as unknown as Sent);
          return Promise.resolve(null);
        },
      },
    },
  };
});
afterEach(() => {
  delete window.webkit;
});

describe('page records', () => {
  it('prefix the nested scope and render every further value', () => {
    createLogger('a').child('b').info('x', 1, 'y', { k: true });
    expect(sent).toHaveLength(1);
    expect(sent[0].cmd).toBe('plugin:log|log');
    expect(sent[0].args.level).toBe(3);
    expect(sent[0].args.message).toBe('[a:b] x 1 y {"k":true}');
  });

  it('carry no prefix at the root and send each level with its number', () => {
    const root = createLogger();
    root.debug('d');
    root.warn('w');
    root.error('e');
    root.child('app').info('i');
    expect(sent.map((s) => [s.args.level, s.args.message])).toEqual([
      [2, 'd'],
      [4, 'w'],
      [5, 'e'],
      [3, '[app] i'],
    ]);
  });
});

describe('formatLogArgument', () => {
  const withFields = (fields: Record<string, unknown>) => Object.assign(new Error('secret text'), fields);

  it.each([
    ['status and finish reason', withFields({ statusCode: 429, finishReason: 'length' }), '{"error":true,"statusCode":429,"finishReason":"length"}'],
    ['a status outside 100..599', withFields({ statusCode: 42, finishReason: 'length' }), '{"error":true,"finishReason":"length"}'],
    ['an unknown finish reason', withFields({ statusCode: 500, finishReason: 'other' }), '{"error":true,"statusCode":500}'],
    ['a bare error', new Error('boom'), '{"error":true}'],
  ])('renders an error by %s only', (_, error, expected) => {
    const text = formatLogArgument(error);
    expect(text).toBe(expected);
    expect(text).not.toContain('secret');
  });

  it('renders other values as JSON, a string as itself', () => {
    const cycle: Record<string, unknown> = {};
    cycle.self = cycle;
    expect(formatLogArgument('plain')).toBe('plain');
    expect(formatLogArgument(12)).toBe('12');
    expect(formatLogArgument(undefined)).toBe('');
    expect(formatLogArgument(cycle)).toBe('[unavailable]');
  });

  it('redacts credential fields at any depth', () => {
    const text = formatLogArgument({
      accessToken: 'tok-1',
      apiKey: 'sk-or-2',
      headers: { Authorization: 'Bearer 3' },
      nested: [{ password: 'p4', kept: 'visible' }],
      refresh_token: 't5',
    });
    expect(JSON.parse(text)).toEqual({
      accessToken: '[redacted]',
      apiKey: '[redacted]',
      headers: { Authorization: '[redacted]' },
      nested: [{ password: '[redacted]', kept: 'visible' }],
      refresh_token: '[redacted]',
    });
    for (const secret of ['tok-1', 'sk-or-2', 'Bearer', 'p4', 't5']) expect(text).not.toContain(secret);
  });

  it('never sends a credential field in a record', () => {
    createLogger('auth').info('session restored', { token: 'abc123', user: 'u' });
    expect(sent[0].args.message).toBe('[auth] session restored {"token":"[redacted]","user":"u"}');
  });
});

vi.restoreAllMocks();
