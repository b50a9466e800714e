// What the popup receives and hands on: the results of the hotkey flows as the
// core broadcasts them, and the look-up that the chat takes over.

export interface CorrectionError {
  original: string;
  fixed: string;
  category: string;
  explanation?: string;
}

export interface CorrectionResultPayload {
  perceived: string;
  corrected: string;
  /** After the display filter: what the card lists as fixes. */
  errors: CorrectionError[];
  confidence: number;
  suggestions: string[];
  /** The stored correction, 0 when nothing was stored. */
  correctionId: number;
  /** The text that was checked. */
  original: string;
  /** Why the result was not pasted, when the card says so (already in the interface language). */
  notice?: string;
}

export interface ChatOrigin {
  profileId: number | null;
  profile?: unknown;
  accountId: string | null;
  accountEpoch: number;
  generation: number;
}

export interface LookupVariant {
  text: string;
  translation?: string;
  formality?: string;
  note?: string;
  perceivedAs?: string;
}

export interface PracticeCandidate {
  text: string;
  meaning: string;
}

export interface LookupResultPayload {
  origin: ChatOrigin;
  original: string;
  reply: string;
  translation: string;
  variants: LookupVariant[];
  practiceCandidates: PracticeCandidate[];
  notes?: string;
  profileId: number;
  targetLang: string;
  queryLang: string;
  meaningLang: string;
}

export interface LookupDiscussPayload {
  question: string;
  result: { reply: string; translation: string; variants: LookupVariant[]; notes?: string };
  origin: ChatOrigin;
  /** The candidates the card saved, with the ids they were saved under. */
  saved?: Array<{ text: string; id: number }>;
}

/**
 * True when the card offers the corrected text: whenever it differs from the
 * checked text, also when the display filter left no fix to list (a case-only
 * change, a filtered punctuation fix) — the pasted text changed all the same.
 */
export function hasCorrectedText(result: Pick<CorrectionResultPayload, 'corrected' | 'original' | 'errors'>): boolean {
  if (Array.isArray(result.errors) && result.errors.length > 0) return true;
  const corrected = (result.corrected ?? '').trim();
  return corrected !== '' && corrected !== (result.original ?? '').trim();
}

/** The perceived text, with its label prefix (exactly as written) kept apart. */
export function splitPerceived(text: string, prefix: string): { prefix: string; body: string } {
  return text.startsWith(prefix) ? { prefix, body: text.slice(prefix.length) } : { prefix: '', body: text };
}
