import { useEffect, useState } from 'preact/hooks';
import { getLogger } from '../shell/logger';
import { storeState } from '../shell/store';
import { chatCommands, readChat, type ChatSnapshot } from './chat';
import { navigateMain } from './navigateMain';

/** A look-up handed over by the popup's "Discuss in chat". */
export interface DiscussPayload {
  question?: unknown;
  result?: unknown;
  origin?: unknown;
  saved?: unknown;
}

// A hand-over waiting for the learner's answer: the chat it would replace is in use.
let waiting: DiscussPayload | null = null;
const listeners = new Set<() => void>();
function setWaiting(next: DiscussPayload | null) {
  waiting = next;
  for (const listener of listeners) listener();
}

function takeIntoChat(payload: DiscussPayload) {
  // The page switches when the `navigate` it emits comes back, as in any window.
  chatCommands.startFromLookup(payload.question, payload.result, payload.origin, payload.saved ?? []).then(
    (accepted) => {
      if (accepted) void navigateMain('ask');
    },
    (error) => getLogger().child('app').warn('look-up not taken into the chat', error),
  );
}

function threadInUse(): boolean {
  const chat = readChat(storeState<Partial<ChatSnapshot>>('chatThreadStore'));
  return chat.messages.length > 0 || chat.draft.trim() !== '';
}

/**
 * Takes a look-up into the chat. A chat with something in it is replaced only once
 * the learner agrees, as closing it asks first: the Ask page shows the question.
 */
export function discussLookup(payload: DiscussPayload): void {
  if (threadInUse()) {
    setWaiting(payload);
    void navigateMain('ask');
    return;
  }
  takeIntoChat(payload);
}

export const waitingDiscussion = {
  confirm(): void {
    const payload = waiting;
    setWaiting(null);
    if (payload) takeIntoChat(payload);
  },
  cancel(): void {
    setWaiting(null);
  },
};

/** Whether a hand-over waits for the learner's answer. */
export function useWaitingDiscussion(): boolean {
  const [, redraw] = useState(0);
  useEffect(() => {
    const listener = () => redraw((n) => n + 1);
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }, []);
  return waiting !== null;
}
