import type { MutableRef } from 'preact/hooks';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../i18n/format';
import { Button, EnvelopeIcon, Modal } from '../ui';
import {
  auth,
  formatCountdown,
  otpCodePattern,
  useAuthModalOpen,
  useAuthState,
  useRetryCountdown,
} from './auth';
import { CallbackError, CodeInput, Divider, EmailInput, Field } from './fields';
import { Markup } from './Markup';
import './account.css';

/**
 * The sign-in dialog outside onboarding; it follows the core's "authModal".
 * Each opening starts a fresh dialog. The request counter outlives the openings,
 * so the answer of a send made before a close changes nothing afterwards.
 */
export function SignInModal() {
  const isOpen = useAuthModalOpen();
  const requests = useRef(0);
  const openings = useRef(0);
  const wasOpen = useRef(false);
  if (isOpen && !wasOpen.current) openings.current += 1;
  wasOpen.current = isOpen;
  if (!isOpen) return null;
  return <SignInDialog key={openings.current} requests={requests} />;
}

function SignInDialog({ requests }: { requests: MutableRef<number> }) {
  const t = useT();
  const authState = useAuthState();
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [sending, setSending] = useState(false);
  const [linkSent, setLinkSent] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [errorId, setErrorId] = useState<'verification-failed' | null>(null);
  const [sends, setSends] = useState(0);
  const verifyingNow = useRef(false);
  const countdown = useRetryCountdown(email, [authState, sends]);

  // Signed in with nothing left to show: the dialog has done its work.
  useEffect(() => {
    if (authState.isAuthenticated && authState.callbackError === null) auth.hideModal().catch(() => {});
  }, [authState.isAuthenticated, authState.callbackError]);

  const close = () => {
    requests.current += 1;
    auth.clearPendingEmail().catch(() => {});
    auth.clearAuthCallbackError().catch(() => {});
    auth.hideModal().catch(() => {});
  };

  const send = async () => {
    const address = email.trim();
    if (!address || sending) return;
    requests.current += 1;
    const request = requests.current;
    setSending(true);
    setErrorId(null);
    await auth.clearAuthCallbackError().catch(() => {});
    let sent = false;
    try {
      await auth.signInWithMagicLink(address);
      sent = true;
    } catch {
      // The failure shows through the store's callback error.
    }
    if (requests.current !== request) return;
    if (sent) {
      setCode('');
      setLinkSent(true);
    }
    setSending(false);
    setSends((n) => n + 1);
  };

  const verify = async () => {
    if (!otpCodePattern.test(code) || verifyingNow.current) return;
    verifyingNow.current = true;
    setVerifying(true);
    setErrorId(null);
    try {
      await auth.verifyOtp(code);
      setCode('');
    } catch {
      setErrorId('verification-failed');
    } finally {
      verifyingNow.current = false;
      setVerifying(false);
    }
  };

  const sendAnother = () => {
    auth.clearPendingEmail().catch(() => {});
    auth.clearAuthCallbackError().catch(() => {});
    setErrorId(null);
    setCode('');
    setLinkSent(false);
  };

  return (
    <Modal wide onclose={close}>
      {linkSent ? (
        <div class="signin" data-screen="code">
          <span class="account-badge" aria-hidden="true">
            <EnvelopeIcon size={22} />
          </span>
          <h2 class="serif signin-title">{t('settings.authModal.checkEmailTitle')}</h2>
          <Markup class="signin-body" id="settings.authModal.checkEmailBody" values={{ email: email.trim() }} />
          <CallbackError kind={authState.callbackError} />
          <section class="signin-option" data-option="link">
            <h3>{t('settings.authModal.linkTitle')}</h3>
            <p>{t('settings.authModal.linkHint')}</p>
          </section>
          <Divider label={t('settings.authModal.or')} />
          <section class="signin-option" data-option="code">
            <h3>{t('settings.authModal.codeTitle')}</h3>
            <Field name="code" label={t('settings.authModal.otpLabel')}>
              <CodeInput value={code} onValueChange={setCode} disabled={verifying} />
            </Field>
            <Button
              variant="primary"
              class="account-verify full"
              disabled={!otpCodePattern.test(code) || verifying}
              onclick={verify}
            >
              {t(verifying ? 'settings.authModal.verifying' : 'settings.authModal.verifyCode')}
            </Button>
          </section>
          {errorId && (
            <p class="account-error" data-error="message" role="alert">
              {t(`auth.${errorId}`)}
            </p>
          )}
          <Button variant="ghost" class="account-send-another" onclick={sendAnother}>
            {t('settings.authModal.sendAnother')}
          </Button>
        </div>
      ) : (
        <div class="signin" data-screen="email">
          <span class="account-badge" aria-hidden="true">
            <EnvelopeIcon size={22} />
          </span>
          <h2 class="serif signin-title">{t('settings.authModal.signInTitle')}</h2>
          <p class="signin-body">{t('settings.authModal.signInBody')}</p>
          <Field name="email" label={t('common.email')}>
            <EmailInput value={email} onValueChange={setEmail} disabled={sending} />
          </Field>
          <Button
            variant="primary"
            class="account-send full"
            disabled={email.trim() === '' || sending || countdown > 0}
            onclick={send}
          >
            {sending
              ? t('settings.authModal.sending')
              : countdown > 0
                ? t('settings.authModal.retryIn', { time: formatCountdown(countdown) })
                : t('settings.authModal.sendLink')}
          </Button>
          <p class="signin-footnote">{t('settings.authModal.footnote')}</p>
          <CallbackError kind={authState.callbackError} />
        </div>
      )}
    </Modal>
  );
}
