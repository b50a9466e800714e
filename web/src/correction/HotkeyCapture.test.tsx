import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadDictionary } from '../i18n/dictionary';
import { applyLanguage, formatKey } from '../i18n/format';
import { HotkeyCapture } from './HotkeyCapture';
import { hotkeyFailureMessage, sayHotkeyMessage } from './hotkeyErrors';

// The editor against a stand-in bridge that records the hotkey calls and answers
// `hotkeys_register` as the native side does.

const host = document.createElement('div');
document.body.append(host);
let calls: { cmd: string; args: Record<string, unknown> }[];
let refuse: (accelerator: string) => string | null;

beforeAll(async () => {
  await loadDictionary('ru');
  // The DOM emulation does not scroll.
  Element.prototype.scrollIntoView ??= () => {};
});
beforeEach(() => {
  calls = [];
  refuse = () => null;
  window.webkit = {
    messageHandlers: {
      quorvo: {
        postMessage: ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) => {
          calls.push({ cmd, args });
          const refusal = cmd === 'hotkeys_register' ? refuse(String(args.accelerator)) : null;
          return refusal === null ? Promise.resolve(null) : Promise.reject(new Error(refusal));
        },
      },
    },
  };
});
afterEach(() => {
  act(() => render(null, host));
  applyLanguage('en');
});

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

async function mount(which: 'correct' | 'lookup' = 'correct') {
  act(() =>
    render(
      <HotkeyCapture
        which={which}
        load={() => Promise.resolve('CommandOrControl+Shift+C')}
        save={() => Promise.resolve()}
        defaultHotkey="CommandOrControl+Shift+C"
      />,
      host,
    ),
  );
  await settle();
}

const buttons = () => [...host.querySelectorAll('button')];
const click = async (index: number) => {
  act(() => buttons()[index].click());
  await settle();
};
const alertText = () => host.querySelector('[role=alert]')?.textContent ?? null;
const recording = () => host.querySelector('.hotkey-recorder') !== null;

async function press(code: string, key: string) {
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { code, key, ctrlKey: true, shiftKey: true }));
  });
  await settle();
}

const registered = () => calls.filter((call) => call.cmd === 'hotkeys_register').map((call) => call.args.accelerator);

describe('a combination the desktop refuses', () => {
  test('is said in Russian with the keys as the caps show them', async () => {
    applyLanguage('ru');
    refuse = (accelerator) =>
      accelerator === 'Control+Shift+J' ? 'taken: Control+Shift+J is already in use by another program' : null;
    await mount();
    await click(0); // Изменить
    await press('KeyJ', 'J');
    await click(1); // Сохранить
    expect(alertText()).toBe('Сочетание Ctrl+Shift+J уже занято другой программой. Выберите другое.');
    expect(registered()).toEqual(['Control+Shift+J', 'CommandOrControl+Shift+C']);
    expect(host.textContent).not.toContain('Control');
    // The message follows the interface language.
    act(() => applyLanguage('en'));
    await settle();
    expect(alertText()).toBe('Ctrl+Shift+J is already used by another program. Choose another combination.');
  });

  test.each([
    ['taken: X is already in use by another program', 'Ctrl+Alt+↑ is already used by another program. Choose another combination.'],
    ['conflict: That shortcut is already used by the other hotkey.', 'That shortcut is already used by the other hotkey.'],
    ['needsModifier: "K" has no modifier key', 'A hotkey needs Ctrl, Alt or Super. Choose another one.'],
    ['noSuchKey: No key on this keyboard types Up', 'Ctrl+Alt+↑ cannot be a hotkey on this keyboard. Choose another combination.'],
    ['invalid: "x" is not a key combination', 'Ctrl+Alt+↑ cannot be a hotkey on this keyboard. Choose another combination.'],
    ['failed: X could not be registered (X error 2)', 'Ctrl+Alt+↑ could not be registered. Choose another combination.'],
    ['unavailable: global hotkeys unavailable: Cannot open the X display', 'Global hotkeys are not available in this desktop session.'],
    // Not a refusal of the keys: shown as it came.
    ['native bridge unavailable', 'native bridge unavailable'],
    ['constructor: no such code', 'constructor: no such code'],
  ])('%s', (rejection, shown) => {
    const message = hotkeyFailureMessage(rejection, 'Control+Alt+Up', 'linux');
    expect(sayHotkeyMessage((key, values) => formatKey('en', key, values), message)).toBe(shown);
  });
});

describe('keys another program holds', () => {
  const grabbed = () => act(() => window.__quorvoDispatch?.('hotkey-capture-grabbed', null));
  const grabbedText = () => formatKey('ru', 'settings.hotkeyGrabbed');

  test.each([
    ['the grab reported after the window lost the focus', true],
    ['the grab reported before the page saw the focus go', false],
  ])('%s: the recording ends and the learner is told why', async (_, blurFirst) => {
    applyLanguage('ru');
    await mount();
    await click(0);
    expect(recording()).toBe(true);
    calls = [];
    if (blurFirst) act(() => void window.dispatchEvent(new FocusEvent('blur')));
    grabbed();
    await settle();
    act(() => void window.dispatchEvent(new FocusEvent('blur')));
    await settle();
    expect(recording()).toBe(false);
    expect(alertText()).toBe(grabbedText());
    expect(registered()).toEqual(['CommandOrControl+Shift+C']);
  });

  test('a report with no recording open says nothing', async () => {
    await mount('correct');
    grabbed();
    await settle();
    expect(alertText()).toBe(null);
    // A recording that ended otherwise (Escape) is not said to be grabbed either.
    await click(0);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Escape', key: 'Escape' })));
    await settle();
    grabbed();
    await settle();
    expect(alertText()).toBe(null);
  });
});
