import { describe, expect, test } from 'vitest';
import { addLanguage, languagesLeft } from './OnboardingView';
import { formatCountdown, otpCodePattern, readAuthState, secondsUntil } from './auth';

describe('codes that enable the verify button', () => {
  test.each([
    ['123456', true],
    ['0123456789', true],
    ['12345', false],
    ['01234567890', false],
    ['123 456', false],
    [' 123456', false],
    ['123456 ', false],
    ['12345a', false],
    ['١٢٣٤٥٦', false],
    ['', false],
  ])('%j -> %s', (code, valid) => {
    expect(otpCodePattern.test(code)).toBe(valid);
  });
});

describe('countdown', () => {
  test.each([
    [1_000, 1_000, 0],
    [1_000, 5_000, 0],
    [1_001, 1_000, 1],
    [61_000, 1_000, 60],
    [60_500, 0, 61],
    [0, 1_000, 0],
  ])('secondsUntil(%d, %d) = %d', (deadline, now, seconds) => {
    expect(secondsUntil(deadline, now)).toBe(seconds);
  });

  test.each([
    [60, '1:00'],
    [59, '0:59'],
    [7, '0:07'],
    [0, '0:00'],
    [125, '2:05'],
  ])('formatCountdown(%d) = %s', (seconds, text) => {
    expect(formatCountdown(seconds)).toBe(text);
  });
});

describe('the auth snapshot as the views read it', () => {
  test('a missing snapshot is a signed-out store still initialising', () => {
    expect(readAuthState(undefined)).toEqual({
      user: null,
      isAuthenticated: false,
      initializing: true,
      callbackError: null,
      syncPending: false,
    });
  });

  test('known fields are taken, an unknown error kind and a malformed user are dropped', () => {
    expect(
      readAuthState({
        user: { id: 'u1', email: 'a@b.c' },
        isAuthenticated: true,
        initializing: false,
        callbackError: 'network',
        syncPending: true,
      }),
    ).toEqual({
      user: { id: 'u1', email: 'a@b.c' },
      isAuthenticated: true,
      initializing: false,
      callbackError: 'network',
      syncPending: true,
    });
    const odd = readAuthState({ user: { email: 'x' }, isAuthenticated: 'yes', callbackError: 'boom' });
    expect(odd.user).toBeNull();
    expect(odd.isAuthenticated).toBe(false);
    expect(odd.callbackError).toBeNull();
  });
});

describe('chosen languages', () => {
  test('a language is added once, at B1, and leaves the choices', () => {
    let chosen = addLanguage([], 'de');
    chosen = addLanguage(chosen, 'de');
    chosen = addLanguage(chosen, '');
    chosen = addLanguage(chosen, 'fr');
    expect(chosen).toEqual([
      { code: 'de', level: 'B1' },
      { code: 'fr', level: 'B1' },
    ]);
    expect(languagesLeft(chosen).map((option) => option.value)).not.toContain('de');
    expect(languagesLeft(chosen)).toHaveLength(6);
  });
});
