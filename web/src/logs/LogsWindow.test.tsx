import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { LogsWindow } from './LogsWindow';
import { parseLogLine } from './logLines';

// Reloads show their answer in the rows already there; whatever the rows showed
// before, the window must then look as if it had been opened on that answer.

const host = document.createElement('div');
let answer: () => string;

beforeEach(() => {
  window.webkit = {
    messageHandlers: {
      quorvo: {
        postMessage: ({ cmd }: { cmd: string }) =>
          cmd === 'logs_tail' ? Promise.resolve().then(() => answer()) : Promise.resolve(null),
      },
    },
  };
});
afterEach(() => act(() => render(null, host)));

const reloadButton = () => [...host.querySelectorAll<HTMLButtonElement>('.logs-actions button')].pop()!;

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    if (!reloadButton()?.disabled) return;
  }
}

const shown = () =>
  [...host.querySelectorAll('.log-line')].map((row) => ({
    ts: row.querySelector('.log-ts')?.textContent ?? '',
    badge: row.querySelector('.log-level')?.textContent ?? '',
    badgeClass: row.querySelector('.log-level')?.className ?? '',
    rest: row.querySelector('.log-rest')?.textContent ?? '',
    parts: row.children.length,
  }));

const expected = (text: string) =>
  text
    .split('\n')
    .filter((line) => line !== '')
    .map(parseLogLine)
    .map(({ ts, level, rest }) => ({
      ts,
      badge: level ? `[${level}]` : '',
      badgeClass: level ? `log-level log-${level.toLowerCase()}` : '',
      rest,
      parts: (ts ? 1 : 0) + (level ? 1 : 0) + 1,
    }));

const file = (level: string, n: number) =>
  `[2026-01-31][14:05:${String(n % 60).padStart(2, '0')}][app_lib][${level}] [app] ${n}`;
const lines = (count: number, pick: (i: number) => string) =>
  Array.from({ length: count }, (_, i) => pick(i)).join('\n') + '\n';

describe('reload', () => {
  const first = lines(250, (i) => (i % 7 === 0 ? `plain ${i}` : file(i % 3 ? 'INFO' : 'WARN', i)));
  // Hundreds of rows rendered twice in the DOM emulation: each case has room for a slow,
  // shared machine.
  test.each([
    [
      'the same number of lines, levels and parts changed',
      lines(250, (i) => (i % 5 === 0 ? `[ERROR] live ${i}` : file(i % 2 ? 'DEBUG' : 'ERROR', i))),
    ],
    ['fewer lines, emptying blocks', lines(30, (i) => file('WARN', i))],
    ['more lines than shown', lines(420, (i) => (i % 11 === 0 ? `continued ${i}` : file('INFO', i)))],
    ['an empty log', ''],
  ])('%s', async (_, next) => {
    answer = () => first;
    act(() => render(<LogsWindow />, host));
    await settle();
    expect(shown()).toEqual(expected(first));

    answer = () => next;
    act(() => reloadButton().click());
    await settle();
    expect(shown()).toEqual(expected(next));
    // No block is left without rows.
    for (const block of host.querySelectorAll('.log-block')) {
      expect(block.childElementCount).toBeGreaterThan(0);
    }
    expect(host.querySelector('.logs-empty') !== null).toBe(next === '');
  }, 30_000);

  test('a row keeps its node when its parts stay; a failed reload empties the box and the next fills it', async () => {
    answer = () => lines(3, (i) => file('INFO', i));
    act(() => render(<LogsWindow />, host));
    await settle();
    const before = [...host.querySelectorAll('.log-line')];

    answer = () => [file('WARN', 7), 'plain', file('ERROR', 9)].join('\n') + '\n';
    act(() => reloadButton().click());
    await settle();
    const after = [...host.querySelectorAll('.log-line')];
    expect(after[0]).toBe(before[0]);
    expect(after[1]).not.toBe(before[1]);
    expect(after[2]).toBe(before[2]);
    expect(shown()).toEqual(expected(answer()));

    answer = () => {
      throw new Error('Permission denied (os error 13)');
    };
    act(() => reloadButton().click());
    await settle();
    expect(shown()).toEqual([]);
    expect(host.querySelector('.logs-error')?.textContent).toContain('Permission denied');

    answer = () => lines(2, (i) => file('INFO', i));
    act(() => reloadButton().click());
    await settle();
    expect(shown()).toEqual(expected(answer()));
  });
});

describe('a hidden window', () => {
  const live = (n: number) => window.__quorvoDispatch?.('log://log', { level: 3, message: file('INFO', n) });
  const setVisibility = (state: 'hidden' | 'visible') => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  };
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  test('keeps no rows and takes in no records; shown again, it reads the file', async () => {
    answer = () => lines(3, (i) => file('INFO', i));
    act(() => render(<LogsWindow />, host));
    await settle();
    act(() => live(10));
    await act(() => new Promise((resolve) => setTimeout(resolve, 80)));
    expect(shown()).toHaveLength(4);

    act(() => setVisibility('hidden'));
    expect(shown()).toEqual([]);
    expect(window.__quorvoListens?.('log://log')).toBe(false);
    act(() => live(11));
    await act(() => new Promise((resolve) => setTimeout(resolve, 80)));
    expect(shown()).toEqual([]);

    answer = () => lines(5, (i) => file('WARN', i));
    act(() => setVisibility('visible'));
    await settle();
    expect(shown()).toEqual(expected(answer()));
    act(() => live(12));
    await act(() => new Promise((resolve) => setTimeout(resolve, 80)));
    expect(shown()).toHaveLength(6);
  });
});
