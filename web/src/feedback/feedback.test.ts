import { expect, test } from 'vitest';
import { failureKey, utf8Length } from './feedback';
import { feedbackModalStore } from './feedbackModalStore';

test.each([
  ['too-large', true, 'settings.feedback.errorTooLarge'],
  ['rate-limited', true, 'settings.feedback.errorRateLimited'],
  ['no-session', true, 'settings.feedback.signInToSend'],
  ['timeout', false, 'settings.feedback.errorTimeout'],
  ['failed', true, 'settings.feedback.errorGeneric'],
  ['failed', false, 'settings.feedback.errorOffline'],
  ['cancelled', true, null],
] as const)('%s (online %s) shows %s', (status, online, key) => {
  expect(failureKey(status, online)).toBe(key);
});

test('sizes count UTF-8 bytes', () => {
  expect(utf8Length('ж'.repeat(8192))).toBe(16384);
  expect(utf8Length('😀')).toBe(4);
});

test('a deferral resumes exactly once', () => {
  feedbackModalStore.show();
  feedbackModalStore.deferUntilSignIn();
  expect(feedbackModalStore.isOpen).toBe(false);
  expect(feedbackModalStore.takeResume()).toBe(true);
  expect(feedbackModalStore.takeResume()).toBe(false);
});
