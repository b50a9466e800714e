import { describe, expect, test } from 'vitest';
import { type LogChange, LogLines, liveRecordText, parseLogLine, stripTerminalEscapes } from './logLines';

describe('parseLogLine', () => {
  test.each([
    ['file line', '[2026-01-31][14:05:09][app_lib][WARN] [tray] slow', '[2026-01-31][14:05:09][app_lib]', 'WARN', ' [tray] slow'],
    ['two fields', '[2026-01-31][14:05:09][ERROR] x', '[2026-01-31][14:05:09]', 'ERROR', ' x'],
    ['live line', '[INFO] [2026-01-31][14:05:09][app_lib][INFO] ready', '', 'INFO', ' [2026-01-31][14:05:09][app_lib][INFO] ready'],
    ['unknown level', '[LOG] [2026-01-31][14:05:09][app_lib][INFO] odd', '', '', '[LOG] [2026-01-31][14:05:09][app_lib][INFO] odd'],
    ['four fields', '[a][b][c][d][INFO] x', '', '', '[a][b][c][d][INFO] x'],
    ['one field', '[a][INFO] x', '', '', '[a][INFO] x'],
    ['lower-case level', '[info] x', '', '', '[info] x'],
    ['plain text', 'continued message', '', '', 'continued message'],
  ])('%s', (_, raw, ts, level, rest) => {
    expect(parseLogLine(raw)).toEqual({ ts, level, rest, raw });
  });
});

test('terminal escapes go, the text around them stays', () => {
  expect(stripTerminalEscapes('\u001b[1;31mred\u001b[0m and \u009b2Kplain')).toBe('red and plain');
  expect(liveRecordText({ level: 4, message: 'a\u001b[33mb' })).toBe('[WARN] ab\n');
  expect(liveRecordText({ level: 0, message: 'x' })).toBe('[LOG] x\n');
});

test('a live record that carries a whole log line is that line, as a reload shows it', () => {
  const line = '[2026-01-31][14:05:09][app_lib][INFO] [app] tray icon initialized';
  for (const level of [3, 9]) {
    const text = liveRecordText({ level, message: line });
    expect(text).toBe(`${line}\n`);
    expect(parseLogLine(text.slice(0, -1))).toEqual(parseLogLine(line));
  }
  expect(liveRecordText({ level: 5, message: `${line}\nsecond` })).toBe(`${line}\nsecond\n`);
  expect(liveRecordText({ level: 4, message: '\u001b[33m[2026-01-31][14:05:09][app_lib][WARN]\u001b[0m x' })).toBe(
    '[2026-01-31][14:05:09][app_lib][WARN] x\n',
  );
});

describe('LogLines', () => {
  const text = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => `[INFO] ${from + i}`).join('\n') + '\n';
  // The rows as the view keeps them: changes applied in turn.
  const view = (lines: LogLines) => {
    let shown: string[] = [];
    const apply = (change: LogChange) => {
      if (change.reset) shown = [];
      shown = shown.slice(change.removed).concat(change.added.map((line) => line.rest));
      return change;
    };
    return { apply, shown: () => shown, lines };
  };

  test('a load keeps the last lines up to the cap; a final line feed starts no row', () => {
    const v = view(new LogLines(3));
    const change = v.apply(v.lines.replace(text(0, 5)));
    expect(change).toMatchObject({ reset: true, removed: 0 });
    expect(v.shown()).toEqual([' 2', ' 3', ' 4']);
    expect(v.apply(v.lines.replace('')).added).toEqual([]);
    expect(v.lines.length).toBe(0);
  });

  test('appending past the cap drops the oldest and reports only what changed', () => {
    const v = view(new LogLines(3));
    v.apply(v.lines.replace(text(0, 2)));
    const change = v.apply(v.lines.append(text(2, 2)));
    expect(change.removed).toBe(1);
    expect(change.added.map((l) => l.rest)).toEqual([' 2', ' 3']);
    expect(v.shown()).toEqual([' 1', ' 2', ' 3']);
    // More at once than the cap: every shown row goes, only the last ones come.
    const flood = v.apply(v.lines.append(text(4, 5)));
    expect(flood.removed).toBe(3);
    expect(flood.added.map((l) => l.rest)).toEqual([' 6', ' 7', ' 8']);
    expect(v.lines.length).toBe(3);
  });

  test('a long run keeps the cap and the order; a cleared log starts again', () => {
    const v = view(new LogLines(100));
    for (let i = 0; i < 1000; i++) v.apply(v.lines.append(`[INFO] ${i}\n`));
    expect(v.lines.length).toBe(100);
    expect(v.shown()[0]).toBe(' 900');
    expect(v.shown()[99]).toBe(' 999');
    v.apply(v.lines.clear());
    v.apply(v.lines.append(text(0, 2)));
    expect(v.shown()).toEqual([' 0', ' 1']);
  });
});

// Copy All takes the rows' texts: the parts of every kind of line make it up again.
test.each([
  '[2026-01-31][14:05:09][app_lib][WARN] [tray] slow',
  '[INFO] [2026-01-31][14:05:09][app_lib][INFO] ready',
  '[LOG] odd',
  '[a][b][c][d][INFO] x',
  '',
  'plain',
])('the parts of %j make up the line', (raw) => {
  const { ts, level, rest } = parseLogLine(raw);
  expect(ts + (level ? `[${level}]` : '') + rest).toBe(raw);
});
