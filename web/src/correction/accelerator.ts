// Key presses as accelerator texts ("Control+Shift+K"), the texts as key caps,
// and the comparable form of a text for the check against the other hotkey.
import type { PlatformKind } from '../shell/helpers';

export const defaultCorrectHotkey = 'CommandOrControl+Shift+C';
export const defaultLookupHotkey = 'CommandOrControl+Shift+E';

const NAMED_KEYS = new Set([
  'Space', 'Enter', 'Escape', 'Backspace', 'Tab', 'Delete', 'Home', 'End', 'PageUp', 'PageDown',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
]);

const PUNCTUATION_KEYS: Record<string, string> = {
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

/** The accelerator key of a physical key code, or null when it has none. */
export function keyCodeToKey(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (NAMED_KEYS.has(code)) return code;
  return PUNCTUATION_KEYS[code] ?? null;
}

export interface KeyPress {
  code: string;
  /** The character the key types in the user's layout, when known. */
  key?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/**
 * The accelerator key of a press: the Latin letter the key types when it types one
 * (the desktop grabs a hotkey by its letter, so on a German or French layout the key
 * labelled Z is "Z" wherever it sits), else the key at that position.
 */
function pressedKey(event: KeyPress): string | null {
  if (event.key !== undefined && /^[a-zA-Z]$/.test(event.key)) return event.key.toUpperCase();
  return keyCodeToKey(event.code);
}

/** The accelerator of a key press; null for a key without one or without a modifier. */
export function keyEventToAccelerator(event: KeyPress): string | null {
  const key = pressedKey(event);
  if (key === null) return null;
  const parts: string[] = [];
  if (event.ctrlKey && event.metaKey) parts.push('Control', 'Command');
  else if (event.metaKey) parts.push('Command');
  else if (event.ctrlKey) parts.push('Control');
  if (event.shiftKey) parts.push('Shift');
  if (event.altKey) parts.push('Alt');
  // A bare key is never a hotkey: it would be taken from every program.
  if (parts.length === 0) return null;
  return [...parts, key].join('+');
}

/** Why an accelerator cannot be a hotkey, or null when it can. */
export type HotkeyRefusal = 'editingKey' | 'needsModifier';

// The keys every application edits with: a hotkey on them would take copy, paste,
// cut, undo, redo and select-all away from the whole desktop.
const EDITING_CHORDS = new Set([
  'Control+A', 'Control+C', 'Control+V', 'Control+X', 'Control+Y', 'Control+Z',
  'Control+Shift+V', 'Control+Shift+Z', 'Control+INSERT', 'Shift+INSERT', 'Shift+DELETE',
  'Control+BACKSPACE', 'Control+DELETE',
]);

export function hotkeyRefusal(accelerator: string, platform: PlatformKind): HotkeyRefusal | null {
  const normalized = normalizeAccelerator(accelerator, platform);
  const modifiers = normalized.split('+').slice(0, -1);
  if (!modifiers.some((m) => m === 'Control' || m === 'Super' || m === 'Alt')) return 'needsModifier';
  if (EDITING_CHORDS.has(normalized)) return 'editingKey';
  return null;
}

const ARROWS: Record<string, string> = { Up: '↑', Down: '↓', Left: '←', Right: '→' };

function displayPart(part: string, platform: PlatformKind): string {
  if (part in ARROWS) return ARROWS[part];
  if (platform === 'mac') {
    switch (part) {
      case 'CommandOrControl':
      case 'Command':
      case 'Cmd':
      case 'Meta':
      case 'Super':
        return '⌘';
      case 'Control':
      case 'Ctrl':
        return '⌃';
      case 'Shift':
        return '⇧';
      case 'Alt':
      case 'Option':
        return '⌥';
      case 'Enter':
        return '↵';
      case 'Escape':
        return 'Esc';
      default:
        return part;
    }
  }
  switch (part) {
    case 'CommandOrControl':
    case 'Control':
    case 'Ctrl':
      return 'Ctrl';
    case 'Command':
    case 'Cmd':
    case 'Meta':
    case 'Super':
      return platform === 'windows' ? 'Win' : 'Super';
    case 'Alt':
    case 'Option':
      return 'Alt';
    case 'Escape':
      return 'Esc';
    default:
      return part;
  }
}

/** The key caps of an accelerator, in its order. */
export function formatAccelerator(accelerator: string, platform: PlatformKind): string[] {
  return accelerator.split('+').map((part) => displayPart(part, platform));
}

const MODIFIER_ORDER = ['Control', 'Super', 'Shift', 'Alt'];

function canonicalModifier(part: string, platform: PlatformKind): string | null {
  switch (part.toLowerCase()) {
    case 'commandorcontrol':
    case 'cmdorctrl':
      return platform === 'mac' ? 'Super' : 'Control';
    case 'control':
    case 'ctrl':
      return 'Control';
    case 'command':
    case 'cmd':
    case 'meta':
    case 'super':
      return 'Super';
    case 'shift':
      return 'Shift';
    case 'alt':
    case 'option':
      return 'Alt';
    default:
      return null;
  }
}

/**
 * The form in which two accelerators that press the same keys are equal:
 * "CommandOrControl+Shift+C" and "shift+control+c" both give "Control+Shift+C"
 * outside macOS.
 */
export function normalizeAccelerator(accelerator: string, platform: PlatformKind): string {
  const parts = accelerator.split('+').map((part) => part.trim());
  const key = (parts.pop() ?? '').toUpperCase();
  const modifiers = new Set<string>();
  for (const part of parts) modifiers.add(canonicalModifier(part, platform) ?? part.toUpperCase());
  const ordered = [...modifiers].sort((a, b) => {
    const rank = (m: string) => (MODIFIER_ORDER.includes(m) ? MODIFIER_ORDER.indexOf(m) : MODIFIER_ORDER.length);
    return rank(a) - rank(b) || a.localeCompare(b);
  });
  return [...ordered, key].join('+');
}
