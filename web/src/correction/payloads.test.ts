import { describe, expect, it } from 'vitest';
import { hasCorrectedText, splitPerceived } from './payloads';

const fix = { original: 'has', fixed: 'have', category: 'grammar' };

describe('hasCorrectedText', () => {
  it.each([
    ['a listed fix', 'I have a cat', 'I has a cat', [fix], true],
    ['a case-only change with no fix listed', 'I have a cat in Paris.', 'I have a cat in paris.', [], true],
    ['a filtered punctuation fix', 'Hello, world', 'Hello world', [], true],
    ['the same text', 'Looks fine.', 'Looks fine.', [], false],
    ['only surrounding white space', 'Looks fine.', '  Looks fine.\n', [], false],
    ['an empty corrected text', '', 'Something', [], false],
  ])('%s', (_name, corrected, original, errors, expected) =>
    expect(hasCorrectedText({ corrected, original, errors })).toBe(expected),
  );
});

describe('splitPerceived', () => {
  const prefix = 'How it sounds: ';
  it.each([
    ['How it sounds: casual and friendly', { prefix, body: 'casual and friendly' }],
    ['How it sounds casual', { prefix: '', body: 'How it sounds casual' }],
    ['how it sounds: lower case', { prefix: '', body: 'how it sounds: lower case' }],
    ['Friendly.', { prefix: '', body: 'Friendly.' }],
  ])('%s', (text, expected) => expect(splitPerceived(text, prefix)).toEqual(expected));
});
