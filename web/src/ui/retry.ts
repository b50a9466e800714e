import { useEffect, useState } from 'preact/hooks';
import { dateLocale } from '../i18n/dateLocale';

/**
 * An action the learner asks for again after it failed (a check for updates, the
 * check of an answer) may fail again at once, and the same error shown again looks
 * as if nothing happened. A try is therefore shown running for at least
 * `minRunningMs`, and its start is kept so that a repeated failure can say when it
 * was last tried.
 */
export const minRunningMs = 800;

/**
 * The last try of each kind of action, and what it was for (`scope`: the exercise,
 * say). Kept outside the components, so that a view rebuilt while the try ran (the
 * practice screen between its phases) still finds it. One entry per kind: a new try
 * replaces the older one, which nothing needs once a newer try exists.
 */
const tries = new Map<string, { scope: string; at: number }>();

export function startTry(kind: string, scope: string, at = Date.now()): void {
  tries.set(kind, { scope, at });
}

/** When the last try of `kind` for `scope` started; null when there was none. */
export function lastTry(kind: string, scope: string): number | null {
  const last = tries.get(kind);
  return last && last.scope === scope ? last.at : null;
}

/** The time of a try as the learner reads it, to the second: tries come seconds apart. */
export function tryTimeText(at: number): string {
  return new Intl.DateTimeFormat(dateLocale(), { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(at);
}

/**
 * A retried action's state: `running` while `busy` (the action is under way) or for
 * the rest of the try's shortest showing; `lastTriedAt` when it was last asked for.
 */
export function useRetry(kind: string, scope: string, busy = false) {
  const [, rerender] = useState(0);
  const last = lastTry(kind, scope);
  const remaining = last === null ? 0 : last + minRunningMs - Date.now();
  const showing = remaining > 0;
  useEffect(() => {
    if (!showing) return;
    const timer = setTimeout(() => rerender((n) => n + 1), remaining);
    return () => clearTimeout(timer);
  }, [last, showing]);
  return {
    running: busy || showing,
    lastTriedAt: last,
    start: () => {
      startTry(kind, scope);
      rerender((n) => n + 1);
    },
  };
}
