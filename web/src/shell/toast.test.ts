import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createToastStore } from './toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('numbers toasts and lets each leave 4,000 ms after its own show', () => {
  const store = createToastStore();
  const first = store.show('one');
  vi.advanceTimersByTime(1000);
  const second = store.show('two', 'info');
  expect(store.items).toEqual([
    { id: 1, message: 'one', type: 'error' },
    { id: 2, message: 'two', type: 'info' },
  ]);
  expect([first, second]).toEqual([1, 2]);
  vi.advanceTimersByTime(2999);
  expect(store.items.map((t) => t.id)).toEqual([1, 2]);
  vi.advanceTimersByTime(1);
  expect(store.items.map((t) => t.id)).toEqual([2]);
  vi.advanceTimersByTime(1000);
  expect(store.items).toEqual([]);
});

it('dismisses at once and ignores an id that is not shown', () => {
  const store = createToastStore();
  const seen: number[][] = [];
  store.subscribe((items) => seen.push(items.map((t) => t.id)));
  const id = store.show('x');
  store.dismiss(99);
  store.dismiss(id);
  vi.advanceTimersByTime(4000); // the timer of a dismissed toast changes nothing
  expect(seen).toEqual([[1], []]);
});
