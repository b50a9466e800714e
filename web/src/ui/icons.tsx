import type { JSX } from 'preact';

// Line icons drawn in the current text colour, square of `size` pixels.

interface IconProps {
  size?: number;
  class?: string;
}

function Icon(props: { size: number; grid: number; class?: string; children: JSX.Element | JSX.Element[] }) {
  return (
    <svg
      class={props.class}
      width={props.size}
      height={props.size}
      viewBox={`0 0 ${props.grid} ${props.grid}`}
      fill="none"
      stroke="currentColor"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {props.children}
    </svg>
  );
}

export function BookmarkIcon({ size = 13, filled = false, ...rest }: IconProps & { filled?: boolean }) {
  return (
    <Icon size={size} grid={14} {...rest}>
      <path d="M3.5 1.75h7v10.5L7 9.75l-3.5 2.5z" stroke-width="1.3" fill={filled ? 'currentColor' : 'none'} />
    </Icon>
  );
}

export function CheckIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={14} {...rest}>
      <path d="M2.75 7.25l2.75 2.75 5.75-6" stroke-width="1.5" />
    </Icon>
  );
}

export function ChevronIcon({ size = 12, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={12} {...rest}>
      <path d="M4.5 2.5L8 6l-3.5 3.5" stroke-width="1.4" />
    </Icon>
  );
}

export function CopyIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={14} {...rest}>
      <rect x="4.75" y="4.75" width="7.5" height="7.5" rx="1.5" stroke-width="1.2" />
      <path d="M9.25 4.75v-1.5a1.5 1.5 0 0 0-1.5-1.5h-4.5a1.5 1.5 0 0 0-1.5 1.5v4.5a1.5 1.5 0 0 0 1.5 1.5h1.5" stroke-width="1.2" />
    </Icon>
  );
}

export function StopIcon({ size = 11, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={11} {...rest}>
      <rect x="1.5" y="1.5" width="8" height="8" rx="2" fill="currentColor" stroke="none" />
    </Icon>
  );
}

export function ArrowRightIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={14} {...rest}>
      <path d="M2.5 7h9M8 3.5L11.5 7 8 10.5" stroke-width="1.4" />
    </Icon>
  );
}

export function EnvelopeIcon({ size = 16, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={24} {...rest}>
      <rect x="3" y="5.5" width="18" height="13" rx="2" stroke-width="1.6" />
      <path d="M3.75 7l8.25 6 8.25-6" stroke-width="1.6" />
    </Icon>
  );
}

export function PlusIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={14} {...rest}>
      <path d="M7 2.5v9M2.5 7h9" stroke-width="1.5" />
    </Icon>
  );
}

export function CloseIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Icon size={size} grid={14} {...rest}>
      <path d="M3.5 3.5l7 7M10.5 3.5l-7 7" stroke-width="1.5" />
    </Icon>
  );
}
