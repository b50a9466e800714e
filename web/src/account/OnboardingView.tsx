import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { currentLanguage, useT } from '../i18n/format';
import { interfaceLanguageNames, type InterfaceLanguage } from '../i18n/dictionary';
import { interfaceLanguageState } from '../i18n/interfaceLanguage';
import { invoke } from '../shell/bridge';
import { cefrLevels, languageOptions, shortLanguageCode } from '../shell/helpers';
import { getLogger } from '../shell/logger';
import {
  ArrowRightIcon,
  Button,
  CheckIcon,
  EnvelopeIcon,
  LanguagePicker,
  Logo,
  PlusIcon,
  Select,
  TextInput,
} from '../ui';
import {
  auth,
  failureText,
  otpCodePattern,
  formatCountdown,
  useAuthState,
  useIsSyncing,
  useProfileCount,
  useRetryCountdown,
} from './auth';
import { CallbackError, CodeInput, Divider, EmailInput, ErrorLine, Field } from './fields';
import { CircularArrowIcon, SpeechBubbleIcon } from './icons';
import { Markup } from './Markup';
import './account.css';

export type OnboardingStep = 'welcome' | 'connect' | 'language';
const steps: readonly OnboardingStep[] = ['welcome', 'connect', 'language'];

export interface ChosenLanguage {
  code: string;
  level: string;
}

export const defaultModel = 'google/gemini-3-flash-preview';
const providerOptions = [{ value: 'openrouter', label: 'OpenRouter' }];
const interfaceLanguages: readonly InterfaceLanguage[] = ['en', 'ru'];

/** Appends `code` at level B1 unless it is empty or already chosen. */
export function addLanguage(chosen: readonly ChosenLanguage[], code: string): ChosenLanguage[] {
  if (!code || chosen.some((entry) => entry.code === code)) return [...chosen];
  return [...chosen, { code, level: 'B1' }];
}

/** The learning languages not chosen yet, in their usual order. */
export function languagesLeft(chosen: readonly ChosenLanguage[]) {
  return languageOptions.filter((option) => !chosen.some((entry) => entry.code === option.value));
}

/** The first-run flow: welcome, how the model is reached, then languages and levels. */
export function OnboardingView({ onactivate }: { onactivate?: () => void }) {
  const t = useT();
  const authState = useAuthState();
  const isSyncing = useIsSyncing();
  const profileCount = useProfileCount();

  const [step, setStep] = useState<OnboardingStep>('welcome');
  const [access, setAccess] = useState<'account' | 'key'>('account');
  // The page's language is the one detected from the system until the user chose one.
  const [interfaceLang, setInterfaceLang] = useState<InterfaceLanguage>(() => currentLanguage());
  const [chosen, setChosen] = useState<ChosenLanguage[]>([]);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pickerValue, setPickerValue] = useState('');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [sending, setSending] = useState(false);
  const [linkSent, setLinkSent] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [sends, setSends] = useState(0);
  const [provider, setProvider] = useState('openrouter');
  const [apiKey, setApiKey] = useState('');
  const [model, setModel] = useState('');
  const [saving, setSaving] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The state above changes only at the next render; these close the gap for a double click.
  const busy = useRef({ sending: false, verifying: false, saving: false, finishing: false });

  const countdown = useRetryCountdown(email, [authState, sends], step === 'connect' && access === 'account');

  // A session that comes up while the user is choosing (a verified code, an
  // exchanged link, a session restored late) moves on once its first sync ended.
  // The core shows the user before the run starts: the run the sign-in started
  // is pending in the same snapshot as the user, so no moment in between counts.
  const firstSyncRunning = isSyncing || authState.syncPending;
  useEffect(() => {
    if (step !== 'connect' || !authState.isAuthenticated || firstSyncRunning) return;
    if (profileCount === null || profileCount > 0) return;
    setStep('language');
  }, [step, authState.isAuthenticated, firstSyncRunning, profileCount]);

  // A sign-in that failed outside this screen (a sign-in link) is shown here,
  // on the sign-in screen: onboarding has no second sign-in dialog over it.
  const callbackError = authState.callbackError;
  useEffect(() => {
    if (!callbackError || authState.isAuthenticated) return;
    if (step === 'welcome') {
      onactivate?.();
      setStep('connect');
    }
    if (step !== 'language') setAccess('account');
  }, [callbackError]);

  const getStarted = () => {
    onactivate?.();
    setStep('connect');
  };

  const back = () => {
    setError(null);
    if (step === 'language') setStep('connect');
    else if (step === 'connect') setStep('welcome');
  };

  const send = async () => {
    const address = email.trim();
    if (!address || busy.current.sending) return;
    busy.current.sending = true;
    setSending(true);
    setCode('');
    setError(null);
    try {
      await auth.clearAuthCallbackError().catch(() => {});
      await auth.signInWithMagicLink(address);
      setLinkSent(true);
    } catch {
      // The kind of the failure is already in the store's callback error.
    } finally {
      busy.current.sending = false;
      setSending(false);
      setSends((n) => n + 1);
    }
  };

  const verify = async () => {
    if (!otpCodePattern.test(code) || busy.current.verifying) return;
    busy.current.verifying = true;
    setVerifying(true);
    setError(null);
    try {
      await auth.verifyOtp(code);
      setCode('');
    } catch {
      setError('verification-failed');
    } finally {
      busy.current.verifying = false;
      setVerifying(false);
    }
  };

  const changeEmail = () => {
    auth.clearPendingEmail().catch(() => {});
    setCode('');
    setLinkSent(false);
  };

  const choose = (next: 'account' | 'key') => {
    setAccess(next);
    setError(null);
  };

  const saveKey = async () => {
    const key = apiKey.trim();
    if (!key || busy.current.saving) return;
    busy.current.saving = true;
    setSaving(true);
    setError(null);
    try {
      await invoke('save_api_key', { key });
      await invoke('settings_set', { key: 'provider', value: provider });
      await invoke('settings_set', { key: 'model', value: model.trim() || defaultModel });
      setStep('language');
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      busy.current.saving = false;
      setSaving(false);
    }
  };

  const finish = async () => {
    if (chosen.length === 0 || busy.current.finishing) return;
    busy.current.finishing = true;
    setFinishing(true);
    setError(null);
    try {
      await interfaceLanguageState.set(interfaceLang);
      const ids: unknown[] = [];
      for (const entry of chosen) {
        ids.push(await invoke<number>('profiles_add', { langCode: entry.code, level: entry.level }));
      }
      await invoke('profiles_switch', { id: ids[0] });
      if (authState.isAuthenticated) {
        invoke('sync_refresh').catch((failure) =>
          getLogger().child('onboarding').warn('sync refresh failed', { error: failureText(failure) }),
        );
      }
      // Finishing stays set: the application root leaves onboarding now.
    } catch (failure) {
      busy.current.finishing = false;
      setError(failureText(failure));
      setFinishing(false);
    }
  };

  const add = (next: string) => {
    setChosen((list) => addLanguage(list, next));
    setPickerOpen(false);
    setPickerValue('');
  };

  const left = languagesLeft(chosen);
  const accountError = error ? t(`auth.${error}`) : null;

  let main: ComponentChildren;
  let bottom: ComponentChildren = null;
  let screen: string;

  if (step === 'welcome') {
    screen = 'welcome';
    main = (
      <div class="onboarding-hero">
        <Logo size={48} />
        <Markup as="h1" class="serif onboarding-title" id="onboarding.hero" />
        <p class="onboarding-lead">{t('onboarding.heroLead')}</p>
        <ul class="onboarding-features">
          <Feature icon={<CheckIcon size={18} />} name="correct" />
          <Feature icon={<SpeechBubbleIcon />} name="ask" />
          <Feature icon={<CircularArrowIcon />} name="practice" />
        </ul>
      </div>
    );
    bottom = (
      <Button variant="primary" onclick={getStarted}>
        {t('onboarding.getStarted')}
        <ArrowRightIcon />
      </Button>
    );
  } else if (step === 'language') {
    screen = 'language';
    main = (
      <>
        <Markup as="h1" class="serif onboarding-title" id="onboarding.languagesTitle" />
        <p class="onboarding-lead">{t('onboarding.languagesLead')}</p>
        <Field name="interface-language" label={t('onboarding.interfaceLanguageLabel')}>
          <Select
            value={interfaceLang}
            onValueChange={(value) => setInterfaceLang(value === 'ru' ? 'ru' : 'en')}
            options={interfaceLanguages.map((lang) => ({ value: lang, label: interfaceLanguageNames[lang] }))}
          />
        </Field>
        <Markup
          class="onboarding-hint"
          id="onboarding.interfaceLanguageHint"
          values={{ lang: t(`languageNames.${interfaceLang}`) }}
        />
        <div class="account-field" data-field="languages">
          <span class="account-field-label">{t('onboarding.yourLanguagesLabel')}</span>
          <ul class="onboarding-languages">
            {chosen.map((entry) => (
              <li key={entry.code} class="onboarding-language" data-lang={entry.code}>
                <span class="onboarding-chip">{shortLanguageCode(entry.code)}</span>
                <span class="onboarding-language-name">{t(`languageNames.${entry.code}`)}</span>
                <Button
                  size="sm"
                  variant="ghost"
                  class="onboarding-remove"
                  onclick={() => setChosen((list) => list.filter((other) => other.code !== entry.code))}
                >
                  {t('common.remove')}
                </Button>
                <span class="onboarding-levels" role="group">
                  {cefrLevels.map((level) => (
                    <button
                      key={level.code}
                      type="button"
                      class={`onboarding-level${level.code === entry.level ? ' current' : ''}`}
                      aria-pressed={level.code === entry.level}
                      title={level.label}
                      onClick={() =>
                        setChosen((list) =>
                          list.map((other) => (other.code === entry.code ? { ...other, level: level.code } : other)),
                        )
                      }
                    >
                      {level.code}
                    </button>
                  ))}
                </span>
              </li>
            ))}
          </ul>
          {pickerOpen ? (
            <LanguagePicker
              value={pickerValue}
              options={left}
              placeholder={t('languagePicker.searchPlaceholder')}
              onValueChange={setPickerValue}
              onchange={add}
            />
          ) : (
            left.length > 0 && (
              <Button size="sm" class="onboarding-add" onclick={() => setPickerOpen(true)}>
                <PlusIcon />
                {t(chosen.length === 0 ? 'onboarding.addFirstLanguage' : 'onboarding.addAnotherLanguage')}
              </Button>
            )
          )}
        </div>
        <ErrorLine name="message" text={error} />
      </>
    );
    bottom = (
      <Button variant="primary" disabled={chosen.length === 0 || finishing} onclick={finish}>
        {t(finishing ? 'onboarding.settingUp' : 'onboarding.startWriting')}
      </Button>
    );
  } else if (authState.isAuthenticated) {
    screen = 'signing-in';
    main = (
      <>
        <Markup as="h1" class="serif onboarding-title" id="onboarding.signingInTitle" />
        <p class="onboarding-lead">{t('onboarding.signingInLead')}</p>
      </>
    );
  } else if (access === 'account' && linkSent) {
    screen = 'check-email';
    main = (
      <>
        <span class="account-badge" aria-hidden="true">
          <EnvelopeIcon size={22} />
        </span>
        <Markup as="h1" class="serif onboarding-title" id="onboarding.checkEmailTitle" />
        <Markup class="onboarding-lead" id="onboarding.checkEmailBody" values={{ email: email.trim() }} />
        <CallbackError kind={authState.callbackError} />
        <p class="onboarding-hint">{t('settings.authModal.linkHint')}</p>
        <Divider label={t('settings.authModal.or')} />
        <Field name="code" label={t('settings.authModal.otpLabel')}>
          <CodeInput value={code} onValueChange={setCode} disabled={verifying} />
        </Field>
        <Button
          variant="primary"
          class="account-verify"
          disabled={!otpCodePattern.test(code) || verifying}
          onclick={verify}
        >
          {t(verifying ? 'settings.authModal.verifying' : 'settings.authModal.verifyCode')}
        </Button>
        <ErrorLine name="message" text={accountError} />
        <p class="onboarding-resend">
          <span>{t('onboarding.resendPrompt')}</span>{' '}
          <Button size="sm" variant="ghost" class="account-resend" disabled={sending || countdown > 0} onclick={send}>
            {countdown > 0
              ? t('settings.authModal.retryIn', { time: formatCountdown(countdown) })
              : t('onboarding.resend')}
          </Button>{' '}
          <Button size="sm" variant="ghost" class="account-change-email" onclick={changeEmail}>
            {t('onboarding.changeEmail')}
          </Button>
        </p>
      </>
    );
  } else if (access === 'account') {
    screen = 'sign-in';
    main = (
      <>
        <Markup as="h1" class="serif onboarding-title" id="onboarding.signInTitle" />
        <p class="onboarding-lead">{t('onboarding.signInLead')}</p>
        <Field name="email" label={t('common.email')}>
          <EmailInput value={email} onValueChange={setEmail} disabled={sending} />
        </Field>
        <p class="onboarding-hint">{t('onboarding.emailHint')}</p>
        <CallbackError kind={authState.callbackError} />
        <ErrorLine name="message" text={accountError} />
        <Divider label={t('onboarding.or')} />
        <p class="onboarding-switch">
          <span>{t('onboarding.keyPrompt')}</span>{' '}
          <Button size="sm" variant="ghost" class="account-use-key" onclick={() => choose('key')}>
            {t('onboarding.useOwnKey')}
          </Button>
        </p>
      </>
    );
    bottom = (
      <Button
        variant="primary"
        class="account-send"
        disabled={email.trim() === '' || sending || countdown > 0}
        onclick={send}
      >
        <EnvelopeIcon />
        {sending
          ? t('onboarding.sending')
          : countdown > 0
            ? t('settings.authModal.retryIn', { time: formatCountdown(countdown) })
            : t('onboarding.sendMagicLink')}
      </Button>
    );
  } else {
    screen = 'key';
    main = (
      <>
        <Markup as="h1" class="serif onboarding-title" id="onboarding.keyTitle" />
        <p class="onboarding-lead">{t('onboarding.keyLead')}</p>
        <Field name="provider" label={t('onboarding.providerLabel')}>
          <Select value={provider} onValueChange={setProvider} options={providerOptions} />
        </Field>
        <Field name="api-key" label={t('onboarding.apiKeyLabel')}>
          <TextInput
            type="password"
            value={apiKey}
            onValueChange={setApiKey}
            disabled={saving}
            placeholder="sk-or-v1-…"
            autocomplete="off"
            spellcheck={false}
          />
        </Field>
        <Field name="model" label={t('onboarding.modelLabel')}>
          <TextInput
            value={model}
            onValueChange={setModel}
            disabled={saving}
            placeholder={t('settings.modelPlaceholder', { model: 'google/gemini-2.5-flash-lite' })}
            autocomplete="off"
            spellcheck={false}
          />
        </Field>
        <ErrorLine name="message" text={error} />
        <Divider label={t('onboarding.or')} />
        <p class="onboarding-switch">
          <span>{t('onboarding.accountPrompt')}</span>{' '}
          <Button size="sm" variant="ghost" class="account-use-account" onclick={() => choose('account')}>
            {t('onboarding.signInInstead')}
          </Button>
        </p>
      </>
    );
    bottom = (
      <Button variant="primary" disabled={apiKey.trim() === '' || saving} onclick={saveKey}>
        {t(saving ? 'onboarding.saving' : 'onboarding.continue')}
      </Button>
    );
  }

  const index = steps.indexOf(step);
  return (
    <div class="onboarding" data-step={step} data-screen={screen}>
      {step !== 'welcome' && (
        <div
          class="onboarding-topbar"
          onPointerDown={(event) => {
            // The bar moves the window; its buttons stay buttons.
            if (event.button !== 0 || (event.target as Element).closest('button')) return;
            invoke('plugin:window|start_dragging').catch(() => {});
          }}
        >
          <Button size="sm" variant="ghost" class="onboarding-back" onclick={back}>
            {t('common.back')}
          </Button>
          <ol class="onboarding-progress" aria-hidden="true">
            {steps.map((name, i) => (
              <li key={name} class={i <= index ? 'done' : ''} />
            ))}
          </ol>
        </div>
      )}
      <div class="onboarding-main">{main}</div>
      {bottom && <div class="onboarding-bottom">{bottom}</div>}
    </div>
  );
}

function Feature({ icon, name }: { icon: ComponentChildren; name: 'correct' | 'ask' | 'practice' }) {
  const t = useT();
  return (
    <li class="onboarding-feature" data-feature={name}>
      <span class="onboarding-feature-icon">{icon}</span>
      <span>
        <strong>{t(`onboarding.features.${name}Title`)}</strong>
        <span>{t(`onboarding.features.${name}Body`)}</span>
      </span>
    </li>
  );
}
