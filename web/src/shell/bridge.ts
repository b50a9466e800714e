// The page's only way to the native side: commands answered with JSON or rejected
// with a plain text, and events broadcast to every window.

type Handler = (payload: unknown) => void;

interface NativeBridge {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorvo?: NativeBridge } };
    __QUORVO_LABEL__?: string;
    __quorvoDispatch?: (event: string, payload: unknown) => void;
    __quorvoListens?: (event: string) => boolean;
  }
}

const listeners = new Map<string, Set<Handler>>();

window.__quorvoDispatch = (event: string, payload: unknown) => {
  const handlers = listeners.get(event);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`listener for ${event} failed:`, error);
    }
  }
};

// The host sends a batch of events (the log's records) as one JSON text, which
// a page without a listener for them need not parse.
window.__quorvoListens = (event: string) => (listeners.get(event)?.size ?? 0) > 0;

function nativeBridge(): NativeBridge {
  const bridge = window.webkit?.messageHandlers?.quorvo;
  if (!bridge) throw new Error('native bridge unavailable');
  return bridge;
}

/** Calls a native command; a failure rejects with the command's plain error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await nativeBridge().postMessage({ cmd, args })) as T;
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
}

/** Listens to a native event; answers the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  const wrapped = handler as Handler;
  handlers.add(wrapped);
  return () => {
    handlers?.delete(wrapped);
  };
}

/** Emits an event to every window through the native side. */
export function emit(event: string, payload: unknown = null): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload });
}

export type WindowLabel = 'main' | 'popup' | 'logs';

/** The window's label as the native side gave it; anything else counts as "main". */
export function currentWindowLabel(): WindowLabel {
  const label = window.__QUORVO_LABEL__;
  if (label === undefined) throw new Error('window label unavailable');
  return label === 'popup' || label === 'logs' ? label : 'main';
}

export function isDesktop(): boolean {
  return window.webkit?.messageHandlers?.quorvo !== undefined;
}
