import type { ComponentChildren } from 'preact';
import { useT } from '../i18n/format';
import { TextInput } from '../ui';
import type { AuthCallbackErrorKind } from './auth';

// The pieces both sign-in views share: labelled fields, the e-mail and code
// inputs, and the line that shows the store's last sign-in failure.

export function Field({ name, label, children }: { name: string; label: string; children: ComponentChildren }) {
  return (
    <label class="account-field" data-field={name}>
      <span class="account-field-label">{label}</span>
      {children}
    </label>
  );
}

export function EmailInput(props: { value: string; onValueChange: (value: string) => void; disabled: boolean }) {
  return (
    <TextInput
      type="email"
      value={props.value}
      onValueChange={props.onValueChange}
      disabled={props.disabled}
      placeholder="you@example.com"
      autocomplete="email"
      autocapitalize="none"
      autocorrect="off"
      spellcheck={false}
    />
  );
}

export function CodeInput(props: { value: string; onValueChange: (value: string) => void; disabled: boolean }) {
  const t = useT();
  return (
    <TextInput
      type="text"
      inputmode="numeric"
      autocomplete="one-time-code"
      value={props.value}
      onValueChange={props.onValueChange}
      disabled={props.disabled}
      placeholder={t('settings.authModal.otpPlaceholder')}
    />
  );
}

export function CallbackError({ kind }: { kind: AuthCallbackErrorKind | null }) {
  const t = useT();
  if (!kind) return null;
  return (
    <p class="account-error" data-error="callback" role="alert">
      {t(`auth.callbackError.${kind}`)}
    </p>
  );
}

export function ErrorLine({ text, name }: { text: string | null; name: string }) {
  if (!text) return null;
  return (
    <p class="account-error" data-error={name} role="alert">
      {text}
    </p>
  );
}

export function Divider({ label }: { label: string }) {
  return (
    <div class="account-divider" role="separator">
      <span>{label}</span>
    </div>
  );
}
