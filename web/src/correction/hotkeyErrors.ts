// What the hotkey editor says when the desktop refuses a combination. The native
// side rejects a registration with "<code>: <text>": the code is said in the
// interface language with the keys as the editor shows them, the text (English,
// for the log) is not shown. A rejection without a known code is not a refusal of
// the keys (the bridge itself failed) and is shown as it came.
import type { MessageValues, Translate } from '../i18n/format';
import type { PlatformKind } from '../shell/helpers';
import { formatAccelerator } from './accelerator';

/** A message of the editor: a dictionary key with its values, or a text as it came. */
export type HotkeyMessage = { key: string; values?: MessageValues } | { text: string };

const KEYS = new Map<string, string>([
  ['taken', 'settings.hotkeyTaken'],
  ['conflict', 'settings.hotkeyConflict'],
  ['needsModifier', 'settings.hotkeyNeedsModifier'],
  ['invalid', 'settings.hotkeyNoSuchKey'],
  ['noSuchKey', 'settings.hotkeyNoSuchKey'],
  ['failed', 'settings.hotkeyFailed'],
  ['unavailable', 'settings.hotkeysUnavailable'],
]);

/** The keys of `accelerator` as one text, as its key caps read. */
export function displayHotkey(accelerator: string, platform: PlatformKind): string {
  return formatAccelerator(accelerator, platform).join(platform === 'mac' ? '' : '+');
}

/** The message for a failed registration of `accelerator`. */
export function hotkeyFailureMessage(failure: unknown, accelerator: string, platform: PlatformKind): HotkeyMessage {
  const text = failure instanceof Error ? failure.message : String(failure);
  const coded = /^([A-Za-z]+): /.exec(text);
  const key = coded ? KEYS.get(coded[1]) : undefined;
  if (!key) return { text };
  return { key, values: { hotkey: displayHotkey(accelerator, platform) } };
}

export function sayHotkeyMessage(t: Translate, message: HotkeyMessage): string {
  return 'text' in message ? message.text : t(message.key, message.values);
}
