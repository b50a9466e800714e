// Keys and single runs for saves that the user may retry.

const KEYS_FIELD = 'idempotencyKeys';

/**
 * The idempotency key of `object` for `slot`: drawn once, then the same for every
 * later call. It is kept as a field of the object itself, so a copy of the object
 * (a snapshot from the core, a structured clone) carries the same key and a
 * retried save is recognised as the same save.
 */
export function idempotencyKey(object: object, slot: string): string {
  const holder = object as Record<string, unknown>;
  let keys = holder[KEYS_FIELD] as Record<string, string> | undefined;
  if (!keys || typeof keys !== 'object') {
    keys = {};
    holder[KEYS_FIELD] = keys;
  }
  let key = keys[slot];
  if (typeof key !== 'string') {
    key = crypto.randomUUID();
    keys[slot] = key;
  }
  return key;
}

/** A runner that starts a task at most once at a time per object and key. */
export function createSingleFlight() {
  const running = new WeakMap<object, Map<string, Promise<unknown>>>();
  return function run<T>(object: object, key: string, task: () => Promise<T>): Promise<T> {
    let tasks = running.get(object);
    if (!tasks) {
      tasks = new Map();
      running.set(object, tasks);
    }
    const pending = tasks.get(key);
    if (pending) return pending as Promise<T>;
    const promise = Promise.resolve().then(task);
    tasks.set(key, promise);
    const clear = () => {
      if (tasks.get(key) === promise) tasks.delete(key);
    };
    promise.then(clear, clear);
    return promise;
  };
}
