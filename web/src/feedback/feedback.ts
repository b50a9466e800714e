import { invoke } from '../shell/bridge';

// The core sends the report: it checks the size, collects and filters the log,
// adds the installation facts and sends under a 30 s deadline.

export const maxMessageBytes = 16384;

export type FeedbackStatus = 'sent' | 'too-large' | 'rate-limited' | 'no-session' | 'timeout' | 'cancelled' | 'failed';

export interface FeedbackAnswer {
  status: FeedbackStatus;
  /** Some line of the log did not go with the report (or none could be read). */
  omitted: boolean;
  /** The diagnostic lines that went with the report. */
  logLines?: number;
  logsUnreadable?: boolean;
  error?: string;
}

export interface Note {
  key: string;
  values?: Record<string, number>;
}

/**
 * What the success screen says about the log: how many diagnostic lines went and
 * that the other lines stayed behind, or why none went. Nothing when the user did
 * not attach it.
 */
export function sentLogsNotes(attached: boolean, answer: FeedbackAnswer): Note[] {
  if (!attached) return [];
  const lines = answer.logLines ?? 0;
  if (lines > 0) {
    const sent: Note = { key: 'settings.feedback.logsSent', values: { count: lines } };
    return answer.omitted ? [sent, { key: 'settings.feedback.logsOthersLeftOut' }] : [sent];
  }
  return [{ key: answer.logsUnreadable ? 'settings.feedback.logsUnreadable' : 'settings.feedback.logsNone' }];
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The dictionary key of a failed send's text; null for an abandoned one. */
export function failureKey(status: FeedbackStatus, online: boolean): string | null {
  switch (status) {
    case 'sent':
    case 'cancelled':
      return null;
    case 'too-large':
      return 'settings.feedback.errorTooLarge';
    case 'rate-limited':
      return 'settings.feedback.errorRateLimited';
    case 'no-session':
      return 'settings.feedback.signInToSend';
    case 'timeout':
      return 'settings.feedback.errorTimeout';
    default:
      return online ? 'settings.feedback.errorGeneric' : 'settings.feedback.errorOffline';
  }
}

export const feedbackApi = {
  send: (message: string, email: string, attach: boolean) =>
    invoke<FeedbackAnswer>('feedback_send', { message, email, attach }),
  cancel: () => invoke<void>('feedback_cancel'),
};
