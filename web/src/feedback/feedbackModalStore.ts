import { useEffect, useState } from 'preact/hooks';

// The feedback dialog's shared state for the main window: open or closed, and
// a deferral set when the user went to sign in from the dialog, so the dialog
// comes back once by itself after the sign-in.

let isOpen = false;
let deferred = false;
const listeners = new Set<(open: boolean) => void>();

function set(open: boolean): void {
  if (open === isOpen) return;
  isOpen = open;
  for (const listener of [...listeners]) listener(open);
}

export const feedbackModalStore = {
  get isOpen(): boolean {
    return isOpen;
  },
  show: () => set(true),
  hide: () => set(false),
  deferUntilSignIn(): void {
    deferred = true;
    set(false);
  },
  /** True exactly once after a deferral. */
  takeResume(): boolean {
    const resume = deferred;
    deferred = false;
    return resume;
  },
  subscribe(listener: (open: boolean) => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

export function useFeedbackOpen(): boolean {
  const [open, setOpen] = useState(isOpen);
  useEffect(() => {
    setOpen(isOpen);
    return feedbackModalStore.subscribe(setOpen);
  }, []);
  return open;
}
