import { useLayoutEffect, useRef } from 'preact/hooks';
import type { TextFieldProps } from './fieldProps';
import { useAutofocus } from './useAutofocus';

export type TextAreaProps = TextFieldProps;

/** Fits the area's height to its content (the borders included, as it sizes its border box). */
export function fitToContent(area: HTMLTextAreaElement): void {
  area.style.height = 'auto';
  const style = getComputedStyle(area);
  const borders = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
  area.style.height = `${area.scrollHeight + (style.boxSizing === 'border-box' ? borders : 0)}px`;
}

/** A one-row text area that grows with its content. Enter alone goes to `onkeydown` and adds no line. */
export function TextArea({
  value = '',
  onValueChange,
  autofocus = false,
  class: extra = '',
  placeholder,
  disabled,
  autocomplete,
  autocapitalize,
  spellcheck,
  autocorrect,
  onkeydown,
}: TextAreaProps) {
  const ref = useRef<HTMLTextAreaElement>(null);

  // Also after a change of the value from outside (a cleared composer, a loaded draft).
  useLayoutEffect(() => {
    if (ref.current) fitToContent(ref.current);
  }, [value]);

  useAutofocus(ref, autofocus);

  return (
    <textarea
      ref={ref}
      rows={1}
      class={`text-area ${extra}`.trim()}
      value={value}
      placeholder={placeholder}
      disabled={disabled}
      autocomplete={autocomplete}
      autocapitalize={autocapitalize}
      spellcheck={spellcheck}
      autocorrect={autocorrect}
      onInput={(event) => {
        fitToContent(event.currentTarget);
        onValueChange?.(event.currentTarget.value);
      }}
      onKeyDown={(event) => {
        // While an input method composes, Enter belongs to it.
        if (event.isComposing || event.keyCode === 229) return;
        if (event.key === 'Enter' && !event.shiftKey) event.preventDefault();
        onkeydown?.(event);
      }}
    />
  );
}
