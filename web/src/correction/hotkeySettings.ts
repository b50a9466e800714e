// The two hotkey settings, read from the core's "settings" store and saved with
// `settings_set`; the core grabs the keys through `hotkeys_register`.
import { invoke } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { readStore } from '../shell/store';
import { defaultCorrectHotkey, defaultLookupHotkey } from './accelerator';

export type HotkeyWhich = 'correct' | 'lookup';

async function loadKey(key: string, fallback: string): Promise<string> {
  const state = await readStore<Record<string, unknown> | null>('settings');
  const value = state?.[key];
  return typeof value === 'string' && value !== '' ? value : fallback;
}

export const loadHotkey = () => loadKey('hotkey', defaultCorrectHotkey);
export const loadLookupHotkey = () => loadKey('lookupHotkey', defaultLookupHotkey);

export async function saveHotkey(accelerator: string): Promise<void> {
  await invoke('settings_set', { key: 'hotkey', value: accelerator });
  getLogger().child('hotkey').debug('saved', accelerator);
}

export async function saveLookupHotkey(accelerator: string): Promise<void> {
  await invoke('settings_set', { key: 'lookupHotkey', value: accelerator });
  getLogger().child('hotkey').debug('saved lookup', accelerator);
}

/** Grabs `accelerator` for the hotkey, replacing its previous grab. */
export function registerHotkey(which: HotkeyWhich, accelerator: string): Promise<void> {
  return invoke<void>('hotkeys_register', { which, accelerator });
}

export function unregisterHotkey(which: HotkeyWhich): Promise<void> {
  return invoke<void>('hotkeys_unregister', { which });
}
