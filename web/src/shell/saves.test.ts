import { describe, expect, it } from 'vitest';
import { createSingleFlight, idempotencyKey } from './saves';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('single-flight saves', () => {
  it('start a running task once and give both callers its result', async () => {
    const run = createSingleFlight();
    const result = { id: 1 };
    const task = deferred<number>();
    let starts = 0;
    const save = () => {
      starts++;
      return task.promise;
    };
    const a = run(result, 'word', save);
    const b = run(result, 'word', save);
    await Promise.resolve();
    task.resolve(42);
    expect(await a).toBe(42);
    expect(await b).toBe(42);
    expect(starts).toBe(1);
  });

  it('start again after a failure, and keep objects and keys apart', async () => {
    const run = createSingleFlight();
    const result = {};
    let starts = 0;
    const failing = () => {
      starts++;
      return Promise.reject(new Error('disk full'));
    };
    await expect(run(result, 'k', failing)).rejects.toThrow('disk full');
    await expect(run(result, 'k', failing)).rejects.toThrow('disk full');
    expect(starts).toBe(2);

    const gate = deferred<string>();
    const slow = run(result, 'k', () => gate.promise);
    const other = run(result, 'other', async () => 'other');
    const elsewhere = run({}, 'k', async () => 'elsewhere');
    expect(await other).toBe('other');
    expect(await elsewhere).toBe('elsewhere');
    gate.resolve('slow');
    expect(await slow).toBe('slow');
  });
});

describe('idempotency keys', () => {
  it('are stable per object and slot and differ otherwise', () => {
    const obj = {};
    const a = idempotencyKey(obj, 'a');
    expect(idempotencyKey(obj, 'a')).toBe(a);
    expect(idempotencyKey(obj, 'b')).not.toBe(a);
    expect(idempotencyKey({}, 'a')).not.toBe(a);
    expect(a).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('travel with a copy of the result, so a retried save keeps its key', () => {
    const result = { text: 'bonjour' };
    const key = idempotencyKey(result, 'variant:0');
    const copy = JSON.parse(JSON.stringify(result));
    expect(idempotencyKey(copy, 'variant:0')).toBe(key);
    expect(idempotencyKey(structuredClone(result), 'variant:0')).toBe(key);
  });
});
