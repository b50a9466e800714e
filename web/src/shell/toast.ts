// The main window's short notices. Each toast leaves by itself after 4,000 ms.

export interface Toast {
  id: number;
  message: string;
  type: string;
}

type Listener = (items: Toast[]) => void;

const TOAST_LIFETIME_MS = 4000;

function createToastStore() {
  let items: Toast[] = [];
  let nextId = 1;
  const listeners = new Set<Listener>();
  const publish = () => {
    for (const listener of [...listeners]) listener(items);
  };
  const store = {
    get items(): Toast[] {
      return items;
    },
    show(message: string, type = 'error'): number {
      const id = nextId++;
      items = [...items, { id, message, type }];
      publish();
      setTimeout(() => store.dismiss(id), TOAST_LIFETIME_MS);
      return id;
    },
    dismiss(id: number): void {
      if (!items.some((toast) => toast.id === id)) return;
      items = items.filter((toast) => toast.id !== id);
      publish();
    },
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return store;
}

export type ToastStore = ReturnType<typeof createToastStore>;
export { createToastStore };
export const toastStore = createToastStore();
