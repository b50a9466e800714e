import { useEffect, useMemo, useState } from 'preact/hooks';
import { invoke } from '../shell/bridge';
import { useStore } from '../shell/store';

// What the sign-in views read of the core's account stores and the commands they
// send. The core keeps the session, the pending address and the cooldown; the
// views only ask for the cooldown deadline of the address being typed.

export type AuthCallbackErrorKind =
  | 'expired-or-used'
  | 'rate-limited'
  | 'provider-denied'
  | 'invalid'
  | 'incomplete'
  | 'exchange-failed'
  | 'network';

const callbackErrorKinds: ReadonlySet<string> = new Set([
  'expired-or-used',
  'rate-limited',
  'provider-denied',
  'invalid',
  'incomplete',
  'exchange-failed',
  'network',
]);

export interface AuthState {
  user: { id: string; email: string | null } | null;
  isAuthenticated: boolean;
  initializing: boolean;
  callbackError: AuthCallbackErrorKind | null;
  /** The sync run that a restored or new session started has not ended yet. */
  syncPending: boolean;
}

/** Reads an "authStore" snapshot; anything missing or ill-typed reads as signed out. */
export function readAuthState(raw: unknown): AuthState {
  const state = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const user = state.user as Record<string, unknown> | null | undefined;
  const kind = state.callbackError;
  return {
    user:
      user && typeof user === 'object' && typeof user.id === 'string'
        ? { id: user.id, email: typeof user.email === 'string' ? user.email : null }
        : null,
    isAuthenticated: state.isAuthenticated === true,
    initializing: state.initializing !== false,
    callbackError: typeof kind === 'string' && callbackErrorKinds.has(kind) ? (kind as AuthCallbackErrorKind) : null,
    syncPending: state.syncPending === true,
  };
}

/** The auth state for a view; the same object until the core publishes a new snapshot. */
export function useAuthState(): AuthState {
  const raw = useStore<unknown>('authStore');
  return useMemo(() => readAuthState(raw), [raw]);
}

export function useAuthModalOpen(): boolean {
  return useStore<{ isOpen?: unknown }>('authModal')?.isOpen === true;
}

export function useIsSyncing(): boolean {
  return useStore<{ isSyncing?: unknown }>('syncStore')?.isSyncing === true;
}

/** The number of language profiles, or null before the profile store has answered. */
export function useProfileCount(): number | null {
  const state = useStore<{ ready?: unknown; profiles?: unknown }>('profileStore');
  if (!state || state.ready !== true) return null;
  return Array.isArray(state.profiles) ? state.profiles.length : 0;
}

export const auth = {
  signInWithMagicLink: (email: string) => invoke<void>('auth_send_magic_link', { email }),
  verifyOtp: (code: string) => invoke<void>('auth_verify_otp', { code }),
  clearPendingEmail: () => invoke<void>('auth_clear_pending_email'),
  clearAuthCallbackError: () => invoke<void>('auth_clear_callback_error'),
  passwordlessRetryAtFor: (email: string) => invoke<number>('auth_retry_at', { email }),
  signOut: () => invoke<void>('auth_sign_out'),
  showModal: () => invoke<void>('auth_modal_show'),
  hideModal: () => invoke<void>('auth_modal_hide'),
};

/** The whole code is 6 to 10 decimal digits; nothing is trimmed. */
export const otpCodePattern = /^[0-9]{6,10}$/;

/** Whole seconds until `deadline`, rounded up, never below 0. */
export function secondsUntil(deadline: number, now: number = Date.now()): number {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

/** Minutes, a colon, then two-digit seconds: 60 gives "1:00", 7 gives "0:07". */
export function formatCountdown(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The text a failed command or step shows: its own plain text, or an error's message. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const tickMs = 250;

/**
 * Seconds left of the cooldown of `email`. The deadline is asked of the core
 * again whenever the address or anything in `watch` changes, and "now" ticks
 * every 250 ms only while `active` and seconds are left.
 */
export function useRetryCountdown(email: string, watch: readonly unknown[], active = true): number {
  const [deadline, setDeadline] = useState(0);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    auth.passwordlessRetryAtFor(email).then(
      (answer) => {
        if (!live) return;
        setDeadline(typeof answer === 'number' && Number.isFinite(answer) ? answer : 0);
        setNow(Date.now());
      },
      () => {
        if (live) setDeadline(0);
      },
    );
    return () => {
      live = false;
    };
  }, [email, ...watch]);

  const seconds = secondsUntil(deadline, now);
  const running = active && seconds > 0;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), tickMs);
    return () => clearInterval(timer);
  }, [running]);
  return seconds;
}
