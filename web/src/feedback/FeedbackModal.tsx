import { useEffect, useRef, useState } from 'preact/hooks';
import { auth, useAuthState } from '../account/auth';
import { useT } from '../i18n/format';
import { Button, CheckIcon, Modal, Toggle } from '../ui';
import { failureKey, feedbackApi, maxMessageBytes, sentLogsNotes, utf8Length, type Note } from './feedback';
import { feedbackModalStore, useFeedbackOpen } from './feedbackModalStore';

type View = 'form' | 'sending' | 'success';

/** The feedback dialog of the main window; the core sends what it is given. */
export function FeedbackModal() {
  const t = useT();
  const open = useFeedbackOpen();
  const authState = useAuthState();
  const signedIn = authState.isAuthenticated;
  const [view, setView] = useState<View>('form');
  const [message, setMessage] = useState('');
  const [email, setEmail] = useState('');
  const [attach, setAttach] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [omitted, setOmitted] = useState(false);
  const [logsNotes, setLogsNotes] = useState<Note[]>([]);
  const generation = useRef(0);
  const wasOpen = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (open && !wasOpen.current) {
      if (email === '' && authState.user?.email) setEmail(authState.user.email);
      setError(null);
      setOmitted(false);
      setView('form');
      requestAnimationFrame(() => area.current?.focus());
    }
    wasOpen.current = open;
  }, [open]);

  // After signing in from the dialog, it comes back once with the message kept.
  useEffect(() => {
    if (signedIn && feedbackModalStore.takeResume()) feedbackModalStore.show();
  }, [signedIn]);

  if (!open) return null;

  const close = () => {
    generation.current += 1;
    feedbackApi.cancel().catch(() => {});
    if (view === 'sending') setView('form');
    feedbackModalStore.hide();
  };

  const submit = async () => {
    const m = message.trim();
    if (m === '' || view === 'sending') return;
    if (utf8Length(m) > maxMessageBytes) {
      setError(t('settings.feedback.errorTooLarge'));
      return;
    }
    const mine = ++generation.current;
    setView('sending');
    setError(null);
    try {
      const answer = await feedbackApi.send(m, email, attach);
      if (mine !== generation.current) return;
      setOmitted(answer.omitted === true);
      if (answer.status === 'sent') {
        setLogsNotes(sentLogsNotes(attach, answer));
        setMessage('');
        setView('success');
        return;
      }
      const key = failureKey(answer.status, navigator.onLine);
      if (key) setError(t(key));
    } catch {
      if (mine !== generation.current) return;
      setError(t(navigator.onLine ? 'settings.feedback.errorGeneric' : 'settings.feedback.errorOffline'));
    }
    setView('form');
  };

  let body;
  if (!signedIn) {
    body = (
      <div class="feedback" data-view="sign-in">
        <h2 class="modal-title">{t('settings.feedback.signInToSend')}</h2>
        <p class="muted">{t('settings.feedback.signInBody')}</p>
        <Button
          variant="primary"
          class="full"
          onclick={() => {
            generation.current += 1;
            feedbackModalStore.deferUntilSignIn();
            auth.showModal().catch(() => {});
          }}
        >
          {t('settings.signIn')}
        </Button>
      </div>
    );
  } else if (view === 'success') {
    body = (
      <div class="feedback" data-view="success">
        <span class="check-badge">
          <CheckIcon />
        </span>
        <h2 class="modal-title">{t('settings.feedback.successTitle')}</h2>
        <p>{t('settings.feedback.successBody')}</p>
        {logsNotes.length > 0 && (
          <p class="muted" data-note="logs">
            {logsNotes.map((note) => t(note.key, note.values)).join(' ')}
          </p>
        )}
        <Button variant="primary" class="full" onclick={close}>
          {t('settings.feedback.done')}
        </Button>
      </div>
    );
  } else {
    const sending = view === 'sending';
    body = (
      <div class="feedback" data-view={view}>
        <h2 class="modal-title">{t('settings.feedback.modalTitle')}</h2>
        <p class="muted">{t('settings.feedback.modalBody')}</p>
        <label class="field">
          <span class="label">{t('settings.feedback.messageLabel')}</span>
          <textarea
            ref={area}
            class="text-area"
            rows={5}
            data-field="message"
            value={message}
            placeholder={t('settings.feedback.messagePlaceholder')}
            disabled={sending}
            onInput={(e) => setMessage(e.currentTarget.value)}
          />
        </label>
        <label class="field">
          <span class="label">{t('settings.feedback.emailLabel')}</span>
          <input
            type="email"
            class="text-input"
            data-field="email"
            value={email}
            placeholder="you@example.com"
            autocomplete="email"
            disabled={sending}
            onInput={(e) => setEmail(e.currentTarget.value)}
          />
        </label>
        <Toggle
          checked={attach}
          disabled={sending}
          label={t('settings.feedback.attachLogsLabel')}
          onchange={setAttach}
        />
        <p class="muted small">{t('settings.feedback.attachLogsHint')}</p>
        {omitted && <p class="muted small">{t('settings.feedback.logsOmitted')}</p>}
        {error && (
          <p class="feedback-error" role="alert">
            {error}
          </p>
        )}
        <Button variant="primary" class="full" disabled={message.trim() === '' || sending} onclick={submit}>
          {sending ? t('settings.feedback.sending') : t('settings.feedback.submit')}
        </Button>
      </div>
    );
  }
  return <Modal onclose={close}>{body}</Modal>;
}
