import { useEffect, useState } from 'preact/hooks';
import { emit, invoke, listen } from '../shell/bridge';
import { isDesktop } from '../shell/helpers';
import {
  DARK_SCHEME_QUERY,
  type ResolvedTheme,
  type ThemePreference,
  isThemePreference,
  parseThemePreference,
  readStoredPreference,
  resolveThemePreference,
  writeStoredPreference,
} from './preference';

// Every window keeps its own theme state. A choice made in one window is
// broadcast to all of them, because a window never reloads its page while the
// program runs and would otherwise keep the old theme until the next start.
export const THEME_CHANGED_EVENT = 'theme-changed';

export interface ThemeState {
  readonly pref: ThemePreference;
  readonly resolved: ResolvedTheme;
}

type Subscriber = (state: ThemeState) => void;

const initialPref = readStoredPreference();
let current: ThemeState = { pref: initialPref, resolved: resolveThemePreference(initialPref) };
const subscribers = new Set<Subscriber>();
let initialised = false;

export const themeState = {
  get pref(): ThemePreference {
    return current.pref;
  },
  get resolved(): ResolvedTheme {
    return current.resolved;
  },
  /** Calls `subscriber` with every new state; answers the function that stops it. */
  subscribe(subscriber: Subscriber): () => void {
    subscribers.add(subscriber);
    return () => {
      subscribers.delete(subscriber);
    };
  },
};

/** The theme state for a view; re-renders when it changes. */
export function useThemeState(): ThemeState {
  const [state, setState] = useState<ThemeState>(current);
  useEffect(() => {
    setState(current);
    return themeState.subscribe(setState);
  }, []);
  return state;
}

function update(pref: ThemePreference, resolved: ResolvedTheme): void {
  if (pref === current.pref && resolved === current.resolved) return;
  current = { pref, resolved };
  for (const subscriber of [...subscribers]) subscriber(current);
}

function applyTheme(): void {
  document.documentElement.setAttribute('data-theme', current.resolved);
  if (!isDesktop()) return;
  // The native window follows the system unless the learner chose a theme.
  const value = current.pref === 'system' ? null : current.resolved;
  invoke('plugin:window|set_theme', { value }).catch(() => {});
}

function adopt(pref: ThemePreference): void {
  update(pref, resolveThemePreference(pref));
  applyTheme();
}

/** Sets, applies and stores a new preference, and tells every other window. */
export function setThemePreference(pref: ThemePreference): void {
  const next = parseThemePreference(pref);
  adopt(next);
  writeStoredPreference(next);
  emit(THEME_CHANGED_EVENT, next).catch(() => {});
}

/** Applies the stored theme and follows the system and the other windows; once per window. */
export function initTheme(): void {
  applyTheme();
  if (initialised) return;
  initialised = true;
  try {
    window.matchMedia(DARK_SCHEME_QUERY).addEventListener('change', (event) => {
      if (current.pref !== 'system') return;
      update('system', event.matches ? 'dark' : 'light');
      applyTheme();
    });
  } catch {
    // Without the query the window keeps the theme it resolved at start.
  }
  try {
    listen<unknown>(THEME_CHANGED_EVENT, (payload) => {
      // The emitting window hears its own event too; the same choice changes nothing.
      if (!isThemePreference(payload) || payload === current.pref) return;
      adopt(payload);
    });
  } catch {
    // A window that cannot listen still applies the stored choice at its next start.
  }
}
