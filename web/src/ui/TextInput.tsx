import { useRef } from 'preact/hooks';
import { useAutofocus } from './useAutofocus';

export interface TextInputProps {
  type?: 'text' | 'password' | 'email' | 'search';
  value?: string;
  /** Writes the bound value back as the user types. */
  onValueChange?: (value: string) => void;
  autofocus?: boolean;
  class?: string;
  placeholder?: string;
  disabled?: boolean;
  autocomplete?: string;
  inputmode?: 'none' | 'text' | 'tel' | 'url' | 'email' | 'numeric' | 'decimal' | 'search';
  autocorrect?: string;
  autocapitalize?: 'none' | 'off' | 'on' | 'sentences' | 'words' | 'characters';
  spellcheck?: boolean;
  onkeydown?: (event: KeyboardEvent) => void;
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
