import { useEffect, useState } from 'preact/hooks';

// Whether the bulk entry dialog is open; Settings opens it, the application root
// mounts it once.

let isOpen = false;
const listeners = new Set<(open: boolean) => void>();

function set(open: boolean): void {
  if (open === isOpen) return;
  isOpen = open;
  for (const listener of [...listeners]) listener(open);
}

export const bulkAddModal = {
  get isOpen(): boolean {
    return isOpen;
  },
  show: () => set(true),
  hide: () => set(false),
  subscribe(listener: (open: boolean) => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

export function useBulkAddOpen(): boolean {
  const [open, setOpen] = useState(isOpen);
  useEffect(() => {
    setOpen(isOpen);
    return bulkAddModal.subscribe(setOpen);
  }, []);
  return open;
}
