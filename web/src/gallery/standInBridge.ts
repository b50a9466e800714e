// The gallery runs in a plain browser. This stand-in for the native side answers
// every command with null (or with the answer a page or test set for it),
// records the calls, and broadcasts emitted events to every open gallery page
// (the sender included), as the program does to its windows. Opening the
// gallery with "?browser" leaves it out, so the page is not on the desktop (the
// modal then shows as a bottom sheet).

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

declare global {
  interface Window {
    __galleryCalls?: RecordedCall[];
    /** Answers for chosen commands; a throwing answer rejects the call with its text. */
    __galleryAnswers?: Record<string, (args: Record<string, unknown>) => unknown>;
  }
}

export function installStandInBridge(): void {
  if (new URLSearchParams(location.search).has('browser')) return;
  const calls: RecordedCall[] = [];
  const channel = new BroadcastChannel('quorvo-gallery-events');
  const dispatch = (event: string, payload: unknown) => window.__quorvoDispatch?.(event, payload);
  channel.onmessage = (message: MessageEvent<{ event: string; payload: unknown }>) =>
    dispatch(message.data.event, message.data.payload);

  window.__QUORVO_LABEL__ = 'main';
  window.__galleryCalls = calls;
  window.webkit = {
    messageHandlers: {
      quorvo: {
        async postMessage({ cmd, args }) {
          calls.push({ cmd, args });
          if (cmd === 'plugin:event|emit') {
            const event = String(args.event);
            const payload = args.payload ?? null;
            channel.postMessage({ event, payload });
            dispatch(event, payload);
          }
          const answer = window.__galleryAnswers?.[cmd];
          return answer ? answer(args) : null;
        },
      },
    },
  };
}

type HeldStore = { version: number; state: Record<string, unknown> };

/**
 * Stand-in core stores for a gallery page: `publish` merges a change into a store and
 * tells the page as the program does; `storeGet` answers the page's `store_get`
 * (a store never published answers `missingVersion`).
 */
export function standInStores(initial: [string, Record<string, unknown>][], missingVersion = 0) {
  const stores = new Map<string, HeldStore>(initial.map(([name, state]) => [name, { version: 1, state }]));
  const publish = (store: string, state: Record<string, unknown>): void => {
    const held = stores.get(store) ?? { version: 0, state: {} };
    const next = { version: held.version + 1, state: { ...held.state, ...state } };
    stores.set(store, next);
    window.__quorvoDispatch?.('store-changed', { store, ...next });
  };
  const storeGet = ({ store }: Record<string, unknown>) => {
    const held = stores.get(String(store)) ?? { version: missingVersion, state: {} };
    return { store, version: held.version, state: held.state };
  };
  return { stores, publish, storeGet };
}
