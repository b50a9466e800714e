// Text rules of the History view and bulk entry. Lengths count UTF-16 code
// units, as the page's strings do.

/** The first `limit` units and "…" when longer; a cut never splits a surrogate pair. */
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  // A high surrogate as the last kept unit would leave half a character.
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

/** A stored time: ISO as it is; the database's "YYYY-MM-DD HH:MM:SS" is UTC. */
export function parseStoredTime(value: string): Date {
  if (value.includes('T')) return new Date(value);
  return new Date(`${value.replace(' ', 'T')}Z`);
}

export function formatHistoryDate(value: string, locale?: string): string {
  const date = parseStoredTime(value);
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleString(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export interface CategoryRow {
  category: string;
  count: number;
}

/** Each row's bar as a whole percentage of the rows' total (0 when the total is 0). */
export function barPercents(rows: CategoryRow[]): number[] {
  const total = rows.reduce((sum, row) => sum + row.count, 0);
  return rows.map((row) => (total === 0 ? 0 : Math.round((row.count * 100) / total)));
}

const categoryClasses: Record<string, string> = {
  grammar: 'cat-grammar',
  'word-choice': 'cat-word-choice',
  style: 'cat-style',
  meaning: 'cat-meaning',
  punctuation: 'cat-grammar',
};

export function categoryClass(category: string): string {
  return categoryClasses[category] ?? 'cat-grammar';
}

// ---- bulk entry ----

export const maxBulkItems = 100;

/** Lines at LF or CR LF, trimmed, the empty ones dropped. */
export function parseBulkLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function normalizeBulkItem(item: string): string {
  return item.trim().replace(/\s+/g, ' ').toLowerCase();
}

/** The first of the items equal after normalising, in its first form. */
export function dedupeBulkItems(items: string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const item of items) {
    const key = normalizeBulkItem(item);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

export function capBulkItems(items: string[]): { items: string[]; capped: boolean } {
  return items.length > maxBulkItems
    ? { items: items.slice(0, maxBulkItems), capped: true }
    : { items, capped: false };
}

export function bulkItems(text: string): { items: string[]; capped: boolean } {
  return capBulkItems(dedupeBulkItems(parseBulkLines(text)));
}
