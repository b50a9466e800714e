import type { ComponentChildren } from 'preact';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'accent' | 'danger';

export interface ButtonProps {
  variant?: ButtonVariant;
  size?: 'md' | 'sm';
  type?: 'button' | 'submit' | 'reset';
  class?: string;
  disabled?: boolean;
  ariaLabel?: string;
  onclick?: (event: MouseEvent) => void;
  children?: ComponentChildren;
}

export function Button({
  variant = 'secondary',
  size = 'md',
  type = 'button',
  class: extra = '',
  disabled,
  ariaLabel,
  onclick,
  children,
}: ButtonProps) {
  const classes = ['btn', variant, size, extra].filter(Boolean).join(' ');
  return (
    <button type={type} class={classes} disabled={disabled} aria-label={ariaLabel} onClick={onclick}>
      {children}
    </button>
  );
}
