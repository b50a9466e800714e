import { invoke } from '../shell/bridge';
import { useStore } from '../shell/store';

// The chat as the core publishes it ("chatThreadStore"): the selected profile's
// thread, its draft, the counters and whether a request is out.

export type ChatAction = 'ask' | 'translate' | 'check';
export const chatActions: readonly ChatAction[] = ['ask', 'translate', 'check'];

/** The longest question the chat sends: the untrimmed draft, in UTF-16 units. */
export const MAX_QUESTION_LENGTH = 500;

export interface AnswerVariant {
  text?: string;
  translation?: string;
  formality?: string;
  note?: string;
}

export interface AnswerResult {
  reply?: string;
  translation?: string;
  learningUnit?: { text?: string; meaning?: string } | null;
  variants?: AnswerVariant[];
  notes?: string;
}

export interface UserMessage {
  id: number;
  role: 'user';
  text: string;
  operation: string;
}

export interface ErrorMessage {
  id: number;
  role: 'error';
  text: string;
  auth: boolean;
}

export interface AssistantMessage {
  id: number;
  role: 'assistant';
  question: string;
  operation: string;
  result: AnswerResult;
  savedWord: number | null;
  saved: Array<number | null>;
  savable: boolean;
  busySlots: string[];
  correctionSave: { state: 'idle' | 'saving' | 'saved' | 'error' } | null;
  /** The usage note worth showing, or null. */
  note: string | null;
}

export type ChatMessage = UserMessage | ErrorMessage | AssistantMessage;

export interface ChatSnapshot {
  generation: number;
  profileId: number | null;
  messages: ChatMessage[];
  draft: string;
  sending: boolean;
  savedCount: number;
  practiceLaunch: unknown;
}

const empty: ChatSnapshot = {
  generation: 0,
  profileId: null,
  messages: [],
  draft: '',
  sending: false,
  savedCount: 0,
  practiceLaunch: null,
};

export function readChat(state: Partial<ChatSnapshot> | undefined): ChatSnapshot {
  if (!state) return empty;
  return {
    generation: typeof state.generation === 'number' ? state.generation : 0,
    profileId: typeof state.profileId === 'number' ? state.profileId : null,
    messages: Array.isArray(state.messages) ? state.messages : [],
    draft: typeof state.draft === 'string' ? state.draft : '',
    sending: state.sending === true,
    savedCount: typeof state.savedCount === 'number' ? state.savedCount : 0,
    practiceLaunch: state.practiceLaunch ?? null,
  };
}

export function useChat(): ChatSnapshot {
  return readChat(useStore<Partial<ChatSnapshot>>('chatThreadStore'));
}

/** What a command asks the page to show beside the chat. */
export interface ChatNotice {
  toast?: string;
  toastKey?: string;
}

export const chatCommands = {
  send: (action: ChatAction) => invoke<ChatNotice | null>('chat_send', { action }),
  stop: () => invoke<void>('chat_stop'),
  close: () => invoke<void>('chat_close'),
  setDraft: (draft: string) => invoke<void>('chat_set_draft', { draft }),
  toggleSave: (messageId: number, slot: 'word' | number) =>
    invoke<ChatNotice | null>('chat_toggle_save', { messageId, slot }),
  retryCorrectionSave: (messageId: number) => invoke<void>('chat_retry_correction_save', { messageId }),
  storedAction: () => invoke<string>('chat_action'),
  saveAction: (action: ChatAction) => invoke<void>('settings_set', { key: 'chatAction', value: action }),
  startFromLookup: (question: unknown, result: unknown, origin: unknown, saved: unknown = []) =>
    invoke<boolean>('chat_start_from_lookup', { question, result, origin, saved }),
};

const nonBlank = (text: string | undefined | null) => (text ?? '').trim() !== '';

/** The word slot's target: the looked-up text, else the answer's learning unit. */
export function wordTarget(message: AssistantMessage): { text: string; translation: string } | null {
  const { result } = message;
  const target =
    message.operation === 'lookup'
      ? { text: message.question, translation: result.translation ?? '' }
      : result.learningUnit
        ? { text: result.learningUnit.text ?? '', translation: result.learningUnit.meaning ?? '' }
        : null;
  return target && nonBlank(target.text) ? target : null;
}

export function variantTarget(variant: AnswerVariant): { text: string; translation: string } | null {
  return nonBlank(variant.text) ? { text: variant.text ?? '', translation: variant.translation ?? '' } : null;
}
