// The two feature icons of the welcome screen that the kit does not draw.

export function SpeechBubbleIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 18 18" fill="none" stroke="currentColor" aria-hidden="true">
      <path
        d="M3 4.5A1.5 1.5 0 0 1 4.5 3h9A1.5 1.5 0 0 1 15 4.5v6a1.5 1.5 0 0 1-1.5 1.5H8l-3.5 3v-3A1.5 1.5 0 0 1 3 10.5z"
        stroke-width="1.4"
        stroke-linejoin="round"
      />
    </svg>
  );
}

export function CircularArrowIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 18 18" fill="none" stroke="currentColor" aria-hidden="true">
      <path d="M14.5 9a5.5 5.5 0 1 1-1.6-3.9" stroke-width="1.4" stroke-linecap="round" />
      <path d="M13.2 2.5v2.9h-2.9" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
