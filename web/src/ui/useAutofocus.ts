import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

/** Focuses the field once after it is shown, when asked to. */
export function useAutofocus(ref: RefObject<HTMLElement>, autofocus: boolean | undefined): void {
  useEffect(() => {
    if (!autofocus) return;
    const frame = requestAnimationFrame(() => ref.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
}
