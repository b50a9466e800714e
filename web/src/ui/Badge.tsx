import type { ComponentChildren } from 'preact';
import { useT } from './text';

export interface BadgeProps {
  color?: string;
  bg?: string;
  children?: ComponentChildren;
}

export function Badge({ color = 'var(--ink-3)', bg = 'var(--paper-3)', children }: BadgeProps) {
  return (
    <span class="badge" style={{ color, background: bg }}>
      {children}
    </span>
  );
}

const FORMALITY_LEVELS = new Set(['formal', 'neutral', 'informal']);

/** A known level takes its own colour pair; any other level the neutral one, and its key as text. */
export function FormalityBadge({ level = 'neutral' }: { level?: string }) {
  const t = useT();
  const tone = FORMALITY_LEVELS.has(level) ? level : 'neutral';
  return (
    <Badge color={`var(--${tone})`} bg={`var(--${tone}-wash)`}>
      {t(`formality.${level}`)}
    </Badge>
  );
}
