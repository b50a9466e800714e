// The kit reads its few texts through the interface language's formatter; this
// is the one place that knows where the formatter lives. Until it is wired in, a
// key stands for itself, as the formatter shows a key it cannot find.
export function t(key: string): string {
  return key;
}

/** The formatter for a view; re-renders when the interface language changes. */
export function useT(): (key: string) => string {
  return t;
}
