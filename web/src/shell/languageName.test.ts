import { describe, expect, it } from 'vitest';
import { languageName } from './helpers';

describe('languageName', () => {
  const names: Record<string, string> = { 'languageNames.de': 'German', 'languageNames.pt-BR': 'Portuguese (Brazil)' };
  const t = (key: string) => names[key] ?? key;

  it.each([
    ['de', 'German'],
    ['pt-BR', 'Portuguese (Brazil)'],
    // Tags another device may write, which the dictionary does not name.
    ['zh-Hant', 'zh-Hant'],
    ['es-419', 'es-419'],
  ])('%s reads %s', (code, name) => {
    expect(languageName(t, code)).toBe(name);
  });
});
