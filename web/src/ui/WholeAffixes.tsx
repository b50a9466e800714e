// Explanations name word parts such as "-s." or "-ing": a line must never break
// between such a part's hyphen and its letters, which would leave a lone "-" at
// the end of one line and "s." at the start of the next.

export interface TextPart {
  text: string;
  /** A word part with its leading hyphen, kept on one line. */
  affix: boolean;
}

// A hyphen that starts a word (at the start, or after a blank or an opening mark),
// its letters, and the punctuation that closes it.
const AFFIX = /(^|[\s([{"'«„“‘])(-[\p{L}\p{M}]+(?:[’'][\p{L}]+)?[.,;:!?)\]}"'»“”’]*)/gu;

/** `text` cut into runs, each word part beginning with a hyphen a run of its own. */
export function splitAffixes(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let from = 0;
  for (const match of text.matchAll(AFFIX)) {
    const start = (match.index ?? 0) + match[1].length;
    if (start > from) parts.push({ text: text.slice(from, start), affix: false });
    parts.push({ text: match[2], affix: true });
    from = start + match[2].length;
  }
  if (from < text.length) parts.push({ text: text.slice(from), affix: false });
  return parts;
}

/** Text in which a word part such as "-s." never breaks after its hyphen. */
export function WholeAffixes({ text }: { text: string }) {
  return (
    <>
      {splitAffixes(text).map((part, index) =>
        part.affix ? (
          <span class="affix" key={index}>
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </>
  );
}
