import { useRef } from 'preact/hooks';
import type { TextFieldProps } from './fieldProps';
import { useAutofocus } from './useAutofocus';

export interface TextInputProps extends TextFieldProps {
  type?: 'text' | 'password' | 'email' | 'search';
  inputmode?: 'none' | 'text' | 'tel' | 'url' | 'email' | 'numeric' | 'decimal' | 'search';
}

export function TextInput({
  type = 'text',
  value = '',
  onValueChange,
  autofocus = false,
  class: extra = '',
  placeholder,
  disabled,
  autocomplete,
  inputmode,
  autocorrect,
  autocapitalize,
  spellcheck,
  onkeydown,
}: TextInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  useAutofocus(ref, autofocus);

  return (
    <input
      ref={ref}
      type={type}
      class={`text-input ${extra}`.trim()}
      value={value}
      placeholder={placeholder}
      disabled={disabled}
      autocomplete={autocomplete}
      inputMode={inputmode}
      autocorrect={autocorrect}
      autocapitalize={autocapitalize}
      spellcheck={spellcheck}
      onInput={(event) => onValueChange?.(event.currentTarget.value)}
      onKeyDown={onkeydown}
    />
  );
}
