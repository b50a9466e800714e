import { describe, expect, test } from 'vitest';
import { splitAffixes } from './WholeAffixes';

describe('splitAffixes', () => {
  const affixes = (text: string) => splitAffixes(text).filter((part) => part.affix).map((part) => part.text);

  test.each([
    ['The verb takes -s.', ['-s.']],
    ['Add -ed or -ing, not -s', ['-ed', '-ing,', '-s']],
    ['-s marks the third person.', ['-s']],
    ['(-s) and "-es"', ['-s)', '-es"']],
    ['Russian «-ся» is reflexive.', ['-ся»']],
    // A hyphen inside a word, or between blanks, is no word part.
    ['a well-known rule - see above', []],
    ['x-ray and e-mail', []],
    ['', []],
  ])('%j keeps %j whole', (text, expected) => {
    expect(affixes(text)).toEqual(expected);
    expect(
      splitAffixes(text)
        .map((part) => part.text)
        .join(''),
    ).toBe(text);
  });
});
