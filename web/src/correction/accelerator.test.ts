import { describe, expect, it } from 'vitest';
import {
  formatAccelerator,
  hotkeyRefusal,
  keyCodeToKey,
  keyEventToAccelerator,
  normalizeAccelerator,
  type KeyPress,
} from './accelerator';

const press = (code: string, held: Partial<Omit<KeyPress, 'code'>> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...held,
});

describe('keyCodeToKey', () => {
  it.each([
    ['KeyA', 'A'],
    ['KeyZ', 'Z'],
    ['Digit0', '0'],
    ['Digit9', '9'],
    ['Space', 'Space'],
    ['PageDown', 'PageDown'],
    ['F12', 'F12'],
    ['Backslash', '\\'],
    ['Quote', "'"],
    ['Backquote', '`'],
    ['Slash', '/'],
    ['ArrowLeft', 'Left'],
    ['ArrowUp', 'Up'],
  ])('%s gives %s', (code, key) => expect(keyCodeToKey(code)).toBe(key));

  it.each(['ShiftLeft', 'ControlRight', 'MetaLeft', 'Numpad1', 'F13', 'KeyAB', 'Keya', 'IntlBackslash', ''])(
    '%s has no accelerator key',
    (code) => expect(keyCodeToKey(code)).toBeNull(),
  );
});

describe('keyEventToAccelerator', () => {
  it.each([
    ['Ctrl alone', press('ControlLeft', { ctrlKey: true }), null],
    ['Shift alone', press('ShiftLeft', { shiftKey: true }), null],
    ['K without modifiers', press('KeyK'), null],
    ['F5 without modifiers', press('F5'), null],
    ['a key without accelerator key', press('Numpad5', { ctrlKey: true }), null],
    ['Ctrl+Shift+K', press('KeyK', { ctrlKey: true, shiftKey: true }), 'Control+Shift+K'],
    ['Meta+K', press('KeyK', { metaKey: true }), 'Command+K'],
    ['Ctrl+Meta+Alt+1', press('Digit1', { ctrlKey: true, metaKey: true, altKey: true }), 'Control+Command+Alt+1'],
    ['Alt+Shift+F5', press('F5', { altKey: true, shiftKey: true }), 'Shift+Alt+F5'],
    ['Ctrl+ArrowUp', press('ArrowUp', { ctrlKey: true }), 'Control+Up'],
  ])('%s', (_name, event, accelerator) => expect(keyEventToAccelerator(event)).toBe(accelerator));

  // The desktop grabs a hotkey by the letter its key types: the recorded letter is the
  // one typed, wherever the key sits; a key typing no Latin letter keeps its position.
  it.each([
    ['German layout, the key labelled Z', press('KeyY', { key: 'z', ctrlKey: true, altKey: true }), 'Control+Alt+Z'],
    ['French layout, the key labelled A', press('KeyQ', { key: 'A', ctrlKey: true, shiftKey: true }), 'Control+Shift+A'],
    ['Russian layout, the key of C', press('KeyC', { key: 'С', ctrlKey: true, shiftKey: true }), 'Control+Shift+C'],
    ['Ctrl+Shift+C as WebKitGTK reports it', press('KeyC', { key: 'C', ctrlKey: true, shiftKey: true }), 'Control+Shift+C'],
  ])('%s', (_name, event, accelerator) => expect(keyEventToAccelerator(event)).toBe(accelerator));
});

describe('hotkeyRefusal', () => {
  it.each([
    ['Control+C', 'editingKey'],
    ['Control+V', 'editingKey'],
    ['CommandOrControl+X', 'editingKey'],
    ['Control+Z', 'editingKey'],
    ['Control+Shift+Z', 'editingKey'],
    ['Control+Shift+V', 'editingKey'],
    ['Control+A', 'editingKey'],
    ['Control+Y', 'editingKey'],
    ['Shift+K', 'needsModifier'],
    ['Shift+F5', 'needsModifier'],
    ['CommandOrControl+Shift+C', null],
    ['CommandOrControl+Shift+E', null],
    ['Control+Alt+C', null],
    ['Command+K', null],
    ['Alt+Shift+F5', null],
  ] as const)('%s: %s', (accelerator, refusal) => expect(hotkeyRefusal(accelerator, 'linux')).toBe(refusal));
});

describe('formatAccelerator', () => {
  it.each([
    ['Control+Shift+K', 'windows', ['Ctrl', 'Shift', 'K']],
    ['Control+Shift+K', 'linux', ['Ctrl', 'Shift', 'K']],
    ['CommandOrControl+Shift+C', 'linux', ['Ctrl', 'Shift', 'C']],
    ['Command+Shift+K', 'linux', ['Super', 'Shift', 'K']],
    ['Super+Alt+Up', 'linux', ['Super', 'Alt', '↑']],
    ['Meta+Option+Enter', 'windows', ['Win', 'Alt', 'Enter']],
    ['Control+Escape', 'windows', ['Ctrl', 'Esc']],
    ['CommandOrControl+Shift+C', 'mac', ['⌘', '⇧', 'C']],
    ['Control+Alt+Enter', 'mac', ['⌃', '⌥', '↵']],
    ['Cmd+Escape', 'mac', ['⌘', 'Esc']],
    ['Ctrl+Down', 'mac', ['⌃', '↓']],
  ] as const)('%s on %s', (accelerator, platform, caps) =>
    expect(formatAccelerator(accelerator, platform)).toEqual(caps),
  );
});

describe('normalizeAccelerator', () => {
  const same = (a: string, b: string, platform: 'linux' | 'mac' = 'linux') =>
    normalizeAccelerator(a, platform) === normalizeAccelerator(b, platform);

  it.each([
    ['CommandOrControl+Shift+C', 'Control+Shift+C'],
    ['CommandOrControl+Shift+C', 'Shift+Ctrl+c'],
    ['Command+K', 'Super+K'],
    ['Meta+Alt+K', 'Option+Super+k'],
  ])('%s presses the same keys as %s', (a, b) => expect(same(a, b)).toBe(true));

  it.each([
    ['Control+Shift+C', 'Control+Shift+E'],
    ['Control+Shift+C', 'Control+C'],
    ['Command+Shift+C', 'Control+Shift+C'],
    ['Control+Alt+C', 'Control+Shift+C'],
  ])('%s differs from %s', (a, b) => expect(same(a, b)).toBe(false));

  it('takes CommandOrControl for Command on macOS', () => {
    expect(same('CommandOrControl+Shift+C', 'Command+Shift+C', 'mac')).toBe(true);
    expect(same('CommandOrControl+Shift+C', 'Control+Shift+C', 'mac')).toBe(false);
  });
});
