// The logs window in Chromium: a load from the stand-in bridge, then live
// records through the page's event dispatcher.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { useGallery } from './harness.mjs';

const gallery = useGallery();
let page;

async function mountLogs(tail, language = 'en') {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'upkeep.html'));
  await page.waitForFunction(() => typeof window.__mount === 'function');
  await page.evaluate(([text, lang]) => {
    window.__galleryAnswers.logs_tail = () => {
      if (text instanceof Object) throw text.error;
      return text;
    };
    window.__mount('logs', lang);
  }, [tail, language]);
  await page.waitForSelector('.logs-window');
}

const rows = () =>
  page.locator('.log-line').evaluateAll((lines) =>
    lines.map((line) => ({
      ts: line.querySelector('.log-ts')?.textContent ?? '',
      badge: line.querySelector('.log-level')?.textContent ?? '',
      badgeClass: line.querySelector('.log-level')?.className ?? '',
      rest: line.querySelector('.log-rest')?.textContent ?? '',
    })),
  );
const live = (level, message) =>
  page.evaluate(([l, m]) => window.__quorvoDispatch('log://log', { level: l, message: m }), [level, message]);

beforeEach(() => {
  page = undefined;
});

test('a file line shows its fields muted, an orange WARN badge and the message', async () => {
  await mountLogs('[2026-01-31][14:05:09][app_lib][WARN] [tray] slow\n');
  await page.waitForSelector('.log-line');
  assert.deepEqual(await rows(), [
    { ts: '[2026-01-31][14:05:09][app_lib]', badge: '[WARN]', badgeClass: 'log-level log-warn', rest: ' [tray] slow' },
  ]);
  const colour = await page.locator('.log-warn').evaluate((el) => getComputedStyle(el).color);
  assert.equal(colour, 'rgb(230, 81, 0)');
  const weight = await page.locator('.log-warn').evaluate((el) => getComputedStyle(el).fontWeight);
  assert.equal(weight, '700');
});

test('a live line is shown as the same line after a reload; escapes are removed', async () => {
  const lines = ['[2026-01-31][14:05:10][app_lib][INFO] red done', '[2026-01-31][14:05:11][webview][WARN] odd level'];
  await mountLogs('');
  await page.waitForSelector('.logs-empty');
  await live(3, '[2026-01-31][14:05:10][app_lib][INFO] \u001b[31mred\u001b[0m done');
  await live(9, lines[1]);
  await page.waitForFunction(() => document.querySelectorAll('.log-line').length === 2);
  const shownLive = await rows();
  assert.deepEqual(shownLive[0], {
    ts: '[2026-01-31][14:05:10][app_lib]',
    badge: '[INFO]',
    badgeClass: 'log-level log-info',
    rest: ' red done',
  });
  assert.equal(await page.locator('.logs-empty').count(), 0);

  // The file holds the same lines: a reload shows them as they were.
  await page.evaluate((text) => {
    window.__galleryAnswers.logs_tail = () => text;
  }, `${lines.join('\n')}\n`);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByRole('button', { name: 'Refresh' }).waitFor();
  assert.deepEqual(await rows(), shownLive);
});

test('a live message that is no log line gets its level: known badged, unknown not', async () => {
  await mountLogs('');
  await live(3, 'plain');
  await live(9, 'odd level');
  await page.waitForFunction(() => document.querySelectorAll('.log-line').length === 2);
  assert.deepEqual(await rows(), [
    { ts: '', badge: '[INFO]', badgeClass: 'log-level log-info', rest: ' plain' },
    { ts: '', badge: '', badgeClass: '', rest: '[LOG] odd level' },
  ]);
});

test('a message over several lines gives a row per line, the level on the first only', async () => {
  await mountLogs('');
  await live(5, 'first\nsecond\nthird');
  await page.waitForFunction(() => document.querySelectorAll('.log-line').length === 3);
  const shown = await rows();
  assert.deepEqual(
    shown.map((row) => [row.badge, row.rest]),
    [
      ['[ERROR]', ' first'],
      ['', 'second'],
      ['', 'third'],
    ],
  );
});

test('the 5,001st line drops the first; Copy All copies the kept lines', async () => {
  const tail = Array.from({ length: 5000 }, (_, i) => `[2026-01-31][14:05:09][app_lib][INFO] line ${i}`).join('\n') + '\n';
  await mountLogs(tail);
  await page.waitForFunction(() => document.querySelectorAll('.log-line').length === 5000);
  const firstRow = page.locator('.log-line').first();
  assert.equal(await firstRow.locator('.log-rest').textContent(), ' line 0');
  // The row that stays is the same node: rows are added and removed, not rebuilt.
  await page.evaluate(() => {
    window.__second = document.querySelectorAll('.log-line')[1];
  });
  await live(3, 'line 5000');
  await page.waitForFunction(
    () => document.querySelector('.log-line .log-rest').textContent === ' line 1',
  );
  assert.equal(await page.locator('.log-line').count(), 5000);
  assert.ok(await page.evaluate(() => document.querySelector('.log-line') === window.__second));
  assert.equal(await page.locator('.log-line').last().locator('.log-rest').textContent(), ' line 5000');
  // The log box scrolled to its end.
  await page.waitForFunction(() => {
    const box = document.querySelector('.logs-rows');
    return box.scrollHeight - box.scrollTop - box.clientHeight < 2;
  });

  await page.getByRole('button', { name: 'Copy All' }).click();
  await page.getByRole('button', { name: 'Copied!' }).waitFor();
  const [copied] = await page.evaluate(() => window.__copied);
  const lines = copied.split('\n');
  assert.equal(lines.length, 5001);
  assert.equal(lines[0], '[2026-01-31][14:05:09][app_lib][INFO] line 1');
  assert.equal(lines[4999], '[INFO] line 5000');
  assert.equal(lines[5000], '');
});

test('a failed load shows its text above an empty box; live lines still arrive; copy stays off', async () => {
  await mountLogs({ error: 'Permission denied (os error 13)' });
  await page.locator('.logs-error').waitFor();
  assert.equal(await page.locator('.logs-error').textContent(), 'Permission denied (os error 13)');
  assert.equal(await page.getByRole('button', { name: 'Copy All' }).isDisabled(), true);
  await live(4, 'after the failure');
  await page.waitForFunction(() => document.querySelectorAll('.log-line').length === 1);
  assert.equal(await page.getByRole('button', { name: 'Copy All' }).isDisabled(), false);
});

test('wrap lets long lines break anywhere; off by default', async () => {
  await mountLogs(`[INFO] ${'x'.repeat(400)}\n`);
  await page.waitForSelector('.log-line');
  const style = () => page.locator('.log-line').evaluate((el) => getComputedStyle(el).whiteSpace);
  assert.equal(await style(), 'pre');
  await page.locator('.toggle').click();
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.log-line')).whiteSpace === 'pre-wrap');
});

test('the wrap switch keeps a view at the end at the end, both ways', async () => {
  const tail = Array.from({ length: 400 }, (_, i) => `[2026-01-31][14:05:09][app_lib][INFO] line ${i} ${'x'.repeat(300)}`).join('\n') + '\n';
  await mountLogs(tail);
  await page.waitForFunction(() => document.querySelectorAll('.log-line').length === 400);
  const atEnd = () =>
    page.evaluate(() => {
      const box = document.querySelector('.logs-rows');
      return box.scrollHeight - box.scrollTop - box.clientHeight < 2;
    });
  await page.waitForFunction(() => {
    const box = document.querySelector('.logs-rows');
    return box.scrollTop > 0 && box.scrollHeight - box.scrollTop - box.clientHeight < 2;
  });
  for (const wrapped of ['pre-wrap', 'pre']) {
    await page.locator('.toggle').click();
    await page.waitForFunction((w) => getComputedStyle(document.querySelector('.log-line')).whiteSpace === w, wrapped);
    // Two frames: the last block is laid out once it is scrolled to.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)))));
    assert.equal(await atEnd(), true, `at the end after switching to ${wrapped}`);
    const last = await page.locator('.log-line').last().boundingBox();
    const view = await page.locator('.logs-rows').boundingBox();
    assert.ok(last.y + last.height <= view.y + view.height + 1 && last.y >= view.y - 1, 'the last line is in view');
  }
});

test('the window is titled in the interface language, Russian too', async () => {
  await mountLogs('', 'ru');
  await page.waitForFunction(() => document.title === 'Quorvo — Журнал');
  assert.equal(await page.locator('.logs-title').textContent(), 'Журнал');
  await mountLogs('');
  await page.waitForFunction(() => document.title === 'Quorvo — Logs');
});
