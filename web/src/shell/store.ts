import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from './bridge';

// Mirrors of the core's stores. The core publishes {store, version, state} on
// every change; a window subscribes first, then asks for the current snapshot,
// and keeps only the newest version it has seen.

interface Snapshot<T> {
  store: string;
  version: number;
  state: T;
}

type Subscriber = (state: unknown) => void;

const latest = new Map<string, Snapshot<unknown>>();
const subscribers = new Map<string, Set<Subscriber>>();
const loading = new Map<string, Promise<void>>();

function accept(snapshot: Snapshot<unknown>): void {
  const held = latest.get(snapshot.store);
  if (held && held.version >= snapshot.version) return;
  latest.set(snapshot.store, snapshot);
  for (const subscriber of subscribers.get(snapshot.store) ?? []) subscriber(snapshot.state);
}

listen<Snapshot<unknown>>('store-changed', (snapshot) => {
  if (snapshot && typeof snapshot.store === 'string') accept(snapshot);
});

function load(store: string): Promise<void> {
  let pending = loading.get(store);
  if (!pending) {
    pending = invoke<Snapshot<unknown>>('store_get', { store }).then(accept, (error) => {
      loading.delete(store);
      throw error;
    });
    loading.set(store, pending);
  }
  return pending;
}

/** The store's current state, or undefined before the first snapshot arrived. */
export function storeState<T>(store: string): T | undefined {
  return latest.get(store)?.state as T | undefined;
}

/** Calls `subscriber` with every newer state; answers the function that stops it. */
export function subscribeStore<T>(store: string, subscriber: (state: T) => void): () => void {
  let set = subscribers.get(store);
  if (!set) {
    set = new Set();
    subscribers.set(store, set);
  }
  const wrapped = subscriber as Subscriber;
  set.add(wrapped);
  const held = latest.get(store);
  if (held) subscriber(held.state as T);
  load(store).catch(() => {});
  return () => set?.delete(wrapped);
}

/** Waits for the store's first snapshot and answers its state. */
export async function readStore<T>(store: string): Promise<T> {
  await load(store);
  return latest.get(store)!.state as T;
}

/** The store's state for a view; re-renders on every newer snapshot. */
export function useStore<T>(store: string): T | undefined {
  const [state, setState] = useState<T | undefined>(() => storeState<T>(store));
  useEffect(() => subscribeStore<T>(store, setState), [store]);
  return state;
}
