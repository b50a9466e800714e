// The Ask page in Chromium, fed with chat snapshots the way the core publishes them;
// the stand-in bridge records the commands the page sends.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { useGallery } from './harness.mjs';

const gallery = useGallery();
let page;

async function open(query = '') {
  page = gallery.browser.context.pages()[0] ?? (await gallery.browser.context.newPage());
  await page.goto(gallery.server.url.replace('index.html', `ask.html${query}`));
  await page.waitForSelector('.ask-view');
}

beforeEach(() => open());

const publish = (next) => page.evaluate((n) => window.__galleryChat.publish(n), next);
const calls = (cmd) =>
  page.evaluate((name) => window.__galleryCalls.filter((call) => call.cmd === name).map((call) => call.args), cmd);
const field = () => page.locator('.ask-field');
const sendButton = () => page.locator('.ask-send-button');

const user = (id, text, operation = 'ask') => ({ id, role: 'user', text, operation });
const answer = (id, result, fields = {}) => ({
  id,
  role: 'assistant',
  question: 'q',
  operation: 'ask',
  result,
  savedWord: null,
  saved: (result.variants ?? []).map(() => null),
  savable: true,
  busySlots: [],
  correctionSave: null,
  note: null,
  ...fields,
});

describe('composer', () => {
  test('a draft of 501 characters disables Send; 500 characters are sent', async () => {
    await field().fill('a'.repeat(501));
    assert.equal(await sendButton().isDisabled(), true);
    await field().press('Enter');
    assert.deepEqual(await calls('chat_send'), []);

    await field().fill('a'.repeat(500));
    assert.equal(await sendButton().isDisabled(), false);
    await sendButton().click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'chat_send'));
    assert.deepEqual(await calls('chat_send'), [{ action: 'ask' }]);
    const drafts = await calls('chat_set_draft');
    assert.equal(drafts.at(-1).draft.length, 500, 'the core holds the draft that is sent');
  });

  test('Enter sends on the desktop, not with Shift and not while an input method composes', async () => {
    await field().fill('Hallo');
    await field().press('Shift+Enter');
    assert.equal(await field().inputValue(), 'Hallo\n');
    await page.evaluate(() => {
      const area = document.querySelector('.ask-field');
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
    });
    assert.deepEqual(await calls('chat_send'), []);

    await field().press('Enter');
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'chat_send'));
    assert.equal((await calls('chat_send')).length, 1);

    // A blank draft sends nothing.
    await field().fill('   ');
    await field().press('Enter');
    assert.equal((await calls('chat_send')).length, 1);
  });

  test('off the desktop Enter makes a new line', async () => {
    await open('?browser');
    await field().fill('Hallo');
    await field().press('Enter');
    assert.equal(await field().inputValue(), 'Hallo\n');
  });

  test('the action menu sends with the chosen action; Escape closes it and returns the focus', async () => {
    await field().fill('Ich habe ein Apfel gegessen.');
    await page.locator('.ask-menu-button').click();
    await page.waitForSelector('.ask-menu');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.ask-menu').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('ask-menu-button')), true);

    await page.locator('.ask-menu-button').click();
    await page.locator('.ask-menu-item', { hasText: 'Check' }).click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'chat_send'));
    assert.deepEqual(await calls('chat_send'), [{ action: 'check' }]);
    assert.equal(await sendButton().textContent(), 'Check');
  });
});

describe('composer, after its faults', () => {
  for (const choice of ['Check', 'Translate']) {
    test(`${choice} from the menu with an empty field closes the menu, becomes the action and goes to the field`, async () => {
      await page.locator('.ask-menu-button').click();
      await page.locator('.ask-menu-item', { hasText: choice }).click();
      assert.equal(await page.locator('.ask-menu').count(), 0);
      assert.equal(await sendButton().textContent(), choice);
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('ask-field')), true);
      await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'settings_set'));
      assert.deepEqual(await calls('settings_set'), [{ key: 'chatAction', value: choice.toLowerCase() }]);
      assert.deepEqual(await calls('chat_send'), []);
    });
  }

  test('a field fitted while it had no width is one row again once it has one', async () => {
    const oneRow = await field().evaluate((area) => area.offsetHeight);
    // As in a window hidden at start: the field is laid out without a width.
    await page.evaluate(() => (document.querySelector('.gallery-ask').style.width = '0px'));
    await field().fill('x');
    await field().fill('');
    assert.ok((await field().evaluate((area) => area.offsetHeight)) > oneRow * 2, 'tall while it has no width');
    await page.evaluate(() => (document.querySelector('.gallery-ask').style.width = ''));
    await page.waitForFunction((h) => document.querySelector('.ask-field').offsetHeight === h, oneRow);
  });

  test('a chat error offers feedback only to a signed-in learner', async () => {
    await open('?feedback');
    await publish({ messages: [user(1, 'Hallo'), { id: 2, role: 'error', text: 'Something went wrong.', auth: false }] });
    await page.waitForSelector('.ask-error');
    assert.equal(await page.locator('.ask-feedback-row').count(), 0);
    await page.evaluate(() => window.__gallerySignedIn(true));
    await page.locator('.ask-feedback-row button').click();
    assert.equal(await page.evaluate(() => window.__galleryFeedbackOpened), 1);
    await page.evaluate(() => window.__gallerySignedIn(false));
    await page.waitForSelector('.ask-feedback-row', { state: 'detached' });
  });
});

describe('thread', () => {
  test('Stop removes the thinking row and adds no message', async () => {
    await publish({ messages: [user(1, 'Was heißt Hund?')], sending: true });
    await page.waitForSelector('.ask-thinking');
    await page.locator('.ask-stop').click();
    assert.equal((await calls('chat_stop')).length, 1);
    await publish({ sending: false });
    await page.waitForSelector('.ask-thinking', { state: 'detached' });
    assert.equal(await page.locator('.ask-messages > div').count(), 1);
    assert.equal(await field().isVisible(), true);
  });

  test('Discuss in chat asks before it replaces a chat in use; an empty chat takes it at once', async () => {
    const handed = { question: 'Hund', result: { reply: 'dog', translation: 'dog', variants: [] }, origin: { profileId: 1 }, saved: [{ text: 'Hund', id: 5 }] };
    const discuss = () => page.evaluate((p) => window.__galleryDiscuss(p), handed);
    await discuss();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'chat_start_from_lookup'));
    assert.deepEqual(await calls('chat_start_from_lookup'), [handed]);

    await publish({ messages: [user(1, 'Hallo'), answer(2, { reply: 'Hi!' })] });
    await discuss();
    const dialog = page.locator('[role=dialog]');
    await dialog.getByText('Discuss this look-up in a new chat?', { exact: false }).waitFor();
    assert.equal((await calls('chat_start_from_lookup')).length, 1, 'nothing replaced before the answer');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await calls('chat_start_from_lookup')).length, 1);

    await discuss();
    await dialog.getByRole('button', { name: 'Replace chat' }).click();
    await page.waitForFunction(() => window.__galleryCalls.filter((c) => c.cmd === 'chat_start_from_lookup').length === 2);
    assert.deepEqual((await calls('chat_start_from_lookup'))[1], handed);
  });

  test('closing asks first when the thread has messages', async () => {
    await publish({ messages: [user(1, 'Hallo'), answer(2, { reply: 'Hi!' })] });
    await page.locator('.ask-close').click();
    await page.waitForSelector('[role=dialog]');
    await page.locator('[role=dialog] button', { hasText: 'Cancel' }).click();
    assert.equal(await page.locator('[role=dialog]').count(), 0);
    assert.deepEqual(await calls('chat_close'), []);

    await page.locator('.ask-close').click();
    await page.locator('.ask-confirm-close').click();
    assert.equal((await calls('chat_close')).length, 1);
    assert.equal(await page.locator('[role=dialog]').count(), 0);
  });

  test('model text is shown as text, never as markup; the feedback row waits for its seam', async () => {
    const hostile = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    await publish({
      messages: [
        user(1, hostile),
        answer(2, {
          reply: hostile,
          variants: [{ text: hostile, translation: 'x', formality: 'neutral' }],
        }, { note: hostile }),
        { id: 3, role: 'error', text: 'No connection. Check your network and try again.', auth: false },
      ],
    });
    await page.waitForSelector('.ask-reply');
    assert.equal(await page.locator('.ask-reply').textContent(), hostile);
    assert.equal(await page.locator('.ask-view img, .ask-view b').count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.locator('.ask-feedback-row').count(), 0);
  });

  test('bookmarks name their target and toggle through the core', async () => {
    await publish({
      messages: [
        user(1, 'Wie sagt man Hund?'),
        answer(2, {
          reply: 'So:',
          variants: [
            { text: 'der Hund', translation: 'the dog', formality: 'neutral' },
            { text: ' ', formality: 'informal' },
          ],
        }, { saved: [41, null] }),
      ],
      savedCount: 1,
    });
    const marks = page.locator('.ask-variant .ask-bookmark');
    assert.equal(await marks.nth(0).getAttribute('aria-label'), 'Remove from practice: der Hund');
    // The page's own tooltip, which follows the state at once (the engine's kept the old text).
    assert.equal(await marks.nth(0).getAttribute('data-tip'), 'Remove from practice');
    assert.equal(await marks.nth(0).getAttribute('title'), null);
    assert.equal(await marks.nth(1).isDisabled(), true, 'a variant without a target');
    await marks.nth(0).click();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'chat_toggle_save'));
    assert.deepEqual(await calls('chat_toggle_save'), [{ messageId: 2, slot: 0 }]);
    assert.match(await page.locator('.ask-saved-banner').textContent(), /1 saved in this chat/);
  });

  test('the last user message is scrolled to the top of the thread', async () => {
    const messages = [];
    for (let i = 1; i <= 20; i += 2) {
      messages.push(user(i, `Frage ${i}`), answer(i + 1, { reply: 'Antwort '.repeat(40) }));
    }
    messages.push(user(99, 'Letzte Frage'));
    await publish({ messages, sending: true });
    await page.waitForSelector('.ask-thinking');
    const gap = await page.evaluate(() => {
      const thread = document.querySelector('.ask-thread').getBoundingClientRect();
      const last = [...document.querySelectorAll('.ask-user')].at(-1).getBoundingClientRect();
      return last.top - thread.top;
    });
    assert.ok(gap >= 0 && gap <= 40, `last question ${gap}px below the top`);
  });

  test('a mouse click on the bookmark of a word row in a thread of three answers saves it', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    const messages = [];
    for (let i = 0; i < 3; i += 1) {
      messages.push(
        user(i * 2 + 1, `Hund ${i}`, 'lookup'),
        answer(i * 2 + 2, { reply: 'Ein Tier, das bellt. '.repeat(12), translation: `dog ${i}`, variants: [] }, { operation: 'lookup', question: `Hund ${i}` }),
      );
    }
    await publish({ messages });
    await page.waitForSelector('.ask-word');
    await field().focus();
    // The learner scrolls back to the second answer and clicks its bookmark.
    await page.mouse.move(400, 300);
    await page.mouse.wheel(0, -300);
    await page.waitForFunction(() => {
      const mark = document.querySelectorAll('.ask-word .ask-bookmark')[1].getBoundingClientRect();
      const thread = document.querySelector('.ask-thread').getBoundingClientRect();
      return mark.top >= thread.top && mark.bottom <= thread.bottom;
    });
    const mark = page.locator('.ask-word .ask-bookmark').nth(1);
    const before = await mark.boundingBox();
    await page.mouse.move(before.x + before.width / 2, before.y + before.height / 2);
    await page.mouse.down();
    assert.deepEqual(await mark.boundingBox(), before, 'nothing moves under the pressed button');
    await page.mouse.up();
    await page.waitForFunction(() => window.__galleryCalls.some((c) => c.cmd === 'chat_toggle_save'));
    assert.deepEqual(await calls('chat_toggle_save'), [{ messageId: 4, slot: 'word' }]);
    // The press left the focus in the message field.
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('ask-field')), true);
  });

  test('when the answer comes the field has the focus, and what was typed meanwhile is kept', async () => {
    await field().fill('Was heißt Hund?');
    await publish({ messages: [user(1, 'Was heißt Hund?')], sending: true, draft: '' });
    await page.waitForSelector('.ask-thinking');
    // The learner goes on typing while the answer is on its way.
    await field().focus();
    await page.keyboard.type('Und Katze?');
    await page.keyboard.press('Enter');
    assert.deepEqual(await calls('chat_send'), [], 'nothing is sent while an answer is on its way');
    await publish({ messages: [user(1, 'Was heißt Hund?'), answer(2, { reply: 'der Hund' })], sending: false });
    await page.waitForSelector('.ask-thinking', { state: 'detached' });
    assert.equal(await field().inputValue(), 'Und Katze?');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('ask-field')), true);
    await page.keyboard.type(' Und Maus?');
    assert.equal(await field().inputValue(), 'Und Katze? Und Maus?');

    // Stop takes the focus with it; the answer gives it back to the field.
    await publish({ sending: true });
    await page.locator('.ask-stop').click();
    await publish({ sending: false });
    await page.waitForSelector('.ask-thinking', { state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.classList.contains('ask-field'));

    // Focus the learner put elsewhere stays there.
    await publish({ sending: true });
    await page.locator('.ask-close').focus();
    await publish({ sending: false });
    await page.waitForSelector('.ask-thinking', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('ask-close')), true);
  });
});
