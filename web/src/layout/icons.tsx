// The navigation icons: line drawings in the current text colour; `filled` fills the
// main shape with that colour at 18 per cent.
interface IconProps {
  size?: number;
  filled?: boolean;
}

function frame(size: number, children: preact.ComponentChildren) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const fill = (filled: boolean) => (filled ? { fill: 'currentColor', 'fill-opacity': 0.18 } : {});

export function ChatIcon({ size = 18, filled = false }: IconProps) {
  return frame(size, <path d="M4 5h16v11H9l-5 4z" {...fill(filled)} />);
}

export function PracticeIcon({ size = 18, filled = false }: IconProps) {
  return frame(
    size,
    <>
      <rect x="4" y="3" width="16" height="18" rx="2" {...fill(filled)} />
      <path d="M8 12l3 3 5-6" />
    </>,
  );
}

export function HistoryIcon({ size = 18, filled = false }: IconProps) {
  return frame(
    size,
    <>
      <circle cx="12" cy="12" r="8.5" {...fill(filled)} />
      <path d="M12 7.5V12l3 2" />
    </>,
  );
}

export function SettingsIcon({ size = 18, filled = false }: IconProps) {
  return frame(
    size,
    <>
      <path
        d="M12 3l2 2.2 3-.4.6 2.9 2.6 1.5-1.2 2.8 1.2 2.8-2.6 1.5-.6 2.9-3-.4L12 21l-2-2.2-3 .4-.6-2.9L3.8 14.8 5 12 3.8 9.2 6.4 7.7 7 4.8l3 .4z"
        {...fill(filled)}
      />
      <circle cx="12" cy="12" r="3" />
    </>,
  );
}
