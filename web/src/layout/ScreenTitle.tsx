import type { ComponentChildren } from 'preact';

export interface ScreenTitleProps {
  title?: string;
  sub?: string;
  right?: ComponentChildren;
  children?: ComponentChildren;
}

/** The heading of every page: the title (or `children`), a sub line and a right slot. */
export function ScreenTitle({ title, sub, right, children }: ScreenTitleProps) {
  return (
    <div class="screen-title">
      <div class="screen-title-text">
        <h1 class="screen-title-heading">{children ?? title}</h1>
        {sub && <div class="screen-title-sub">{sub}</div>}
      </div>
      {right && <div class="screen-title-right">{right}</div>}
    </div>
  );
}
