// The feedback dialog in Chromium. The core's `feedback_send` answers from each
// test's script; a held answer stands for a request still on its way.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { useGallery } from './harness.mjs';

const gallery = useGallery();
let page;
beforeEach(async () => {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', 'records.html'));
  await page.waitForFunction(() => typeof window.__mountRecords === 'function');
});

const publish = (store, state) => page.evaluate(([s, v]) => window.__publish(s, v), [store, state]);
const calls = (cmd) => page.evaluate((c) => window.__galleryCalls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const signIn = () => publish('authStore', { user: { id: 'u1', email: 'me@example.com' }, isAuthenticated: true });
const message = () => page.locator('[data-field=message]');
const submit = () => page.getByRole('button', { name: 'Send', exact: true });
async function answerSend(value) {
  await page.evaluate((v) => {
    window.__galleryAnswers.feedback_send = () => JSON.parse(v);
  }, JSON.stringify(value));
}
async function openSignedIn() {
  await signIn();
  await page.evaluate(() => window.__mountRecords('feedback'));
  await message().waitFor();
}

describe('feedback', () => {
  test('a message of blanks cannot be sent', async () => {
    await openSignedIn();
    await message().fill('   \n ');
    assert.equal(await submit().isDisabled(), true);
    assert.equal(await page.locator('[data-field=email]').inputValue(), 'me@example.com');
  });

  test('16,385 bytes are refused here; 16,384 are sent', async () => {
    await answerSend({ status: 'sent', omitted: false });
    await openSignedIn();
    await message().fill('ж'.repeat(8192) + 'x');
    await submit().click();
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), 'Your message is too long. Shorten it and try again.');
    assert.equal((await calls('feedback_send')).length, 0);
    await message().fill('ж'.repeat(8192));
    await submit().click();
    await page.locator('[data-view=success]').waitFor();
    assert.equal((await calls('feedback_send'))[0].message.length, 8192);
  });

  test('each failure shows its text and keeps the message', async () => {
    const rows = [
      ['too-large', 'Your message is too long. Shorten it and try again.'],
      ['rate-limited', 'Too many messages in a short time. Wait a few minutes and try again.'],
      ['no-session', 'Sign in to send feedback'],
      ['timeout', 'Sending took too long. Try again.'],
      ['failed', "Couldn't send your feedback. Try again."],
    ];
    await openSignedIn();
    await message().fill('it broke');
    for (const [status, text] of rows) {
      await answerSend({ status, omitted: false });
      await submit().click();
      await page.waitForFunction((t) => document.querySelector('.feedback-error')?.textContent === t, text);
      assert.equal(await message().inputValue(), 'it broke', status);
    }
  });

  test('the success screen says which log lines went and that the others stayed behind', async () => {
    const rows = [
      [true, { logLines: 3, omitted: true }, '3 diagnostic log lines were sent. The other lines of the log were left out.'],
      [true, { logLines: 1, omitted: false }, '1 diagnostic log line was sent.'],
      [true, { logLines: 0, omitted: true }, 'The log held no diagnostic lines, so no log lines were sent.'],
      [true, { logLines: 0, omitted: true, logsUnreadable: true }, 'The log could not be read, so no log lines were sent.'],
      [false, { logLines: 0, omitted: false }, null],
    ];
    await openSignedIn();
    for (const [attach, answer, text] of rows) {
      await answerSend({ status: 'sent', ...answer });
      const toggle = page.locator('.toggle', { hasText: 'Attach diagnostic logs' });
      if ((await toggle.locator('input').isChecked()) !== attach) await toggle.click();
      await message().fill('it broke');
      await submit().click();
      await page.locator('[data-view=success]').waitFor();
      const note = page.locator('[data-view=success] [data-note=logs]');
      assert.equal((await note.count()) ? await note.textContent() : null, text, JSON.stringify(answer));
      await page.getByRole('button', { name: 'Done', exact: true }).click();
      await page.evaluate(() => window.__feedbackStore.show());
      await message().waitFor();
    }
    assert.deepEqual((await calls('feedback_send')).map((c) => c.attach), [true, true, true, true, false]);
  });

  test('closing while sending abandons the request; reopening shows the message', async () => {
    await page.evaluate(() => {
      window.__galleryAnswers.feedback_send = () =>
        new Promise((resolve) => (window.__releaseSend = () => resolve({ status: 'sent', omitted: true })));
    });
    await openSignedIn();
    await message().fill('slow one');
    await submit().click();
    await page.getByRole('button', { name: 'Sending…' }).waitFor();
    await page.locator('.modal-close').click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'feedback_cancel'));
    await page.evaluate(() => window.__feedbackStore.show());
    await message().waitFor();
    await page.evaluate(() => window.__releaseSend());
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    assert.equal(await page.locator('[data-view=form]').count(), 1);
    assert.equal(await message().inputValue(), 'slow one');
  });

  test('signed out: signing in from the dialog brings it back once with the message', async () => {
    await page.evaluate(() => window.__mountRecords('feedback'));
    await page.locator('[data-view=sign-in]').waitFor();
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'auth_modal_show'));
    assert.equal(await page.locator('.feedback').count(), 0);
    await signIn();
    await message().waitFor();
    await page.locator('.modal-close').click();
    await publish('authStore', { isAuthenticated: false, user: null });
    await signIn();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    assert.equal(await page.locator('.feedback').count(), 0, 'only once');
  });
});
