import { beforeAll, describe, expect, it } from 'vitest';
import fixture from '../../../tests/unit/i18n/format_cases.json';
import { dictionary, loadDictionary, resolveInterfaceLanguage, type InterfaceLanguage } from './dictionary';
import { applyLanguage, formatKey, formatMarkup, markupKeys, translate } from './format';

interface FormatCase {
  lang: InterfaceLanguage;
  key: string;
  values: Record<string, string | number>;
  expected: string;
}

// The same cases run through the core's ICU4C formatter (tests/unit/i18n).
const cases = fixture as FormatCase[];

beforeAll(() => loadDictionary('ru'));

describe('the view formatter', () => {
  it.each(cases)('$lang $key $values gives the core text', ({ lang, key, values, expected }) => {
    expect(formatKey(lang, key, values)).toBe(expected);
  });

  it('selects the Russian plural categories', () => {
    const forms = [1, 2, 5, 11, 21, 22, 1.5].map((count) => formatKey('ru', 'popup.fixCount', { count }));
    expect(forms).toEqual([
      '1 исправление',
      '2 исправления',
      '5 исправлений',
      '11 исправлений',
      '21 исправление',
      '22 исправления',
      '1,5 исправления',
    ]);
  });

  it('follows the current language and shows an unknown key as itself', () => {
    applyLanguage('ru');
    expect(translate('common.save')).toBe('Сохранить');
    expect(document.documentElement.lang).toBe('ru');
    expect(translate('no.such.key')).toBe('no.such.key');
    applyLanguage('en');
    expect(translate('common.save')).toBe('Save');
    expect(document.documentElement.lang).toBe('en');
  });

  it('knows the eleven markup texts in both languages', () => {
    expect(markupKeys.size).toBe(11);
    for (const key of markupKeys) {
      expect(dictionary.en?.has(key)).toBe(true);
      expect(dictionary.ru?.has(key)).toBe(true);
    }
  });

  it('escapes placeholder values before a markup text reaches HTML', () => {
    const email = '<img src=x onerror=alert(1)>@example.com';
    const html = formatMarkup('en', 'settings.authModal.checkEmailBody', { email });
    expect(html).toBe(
      'We sent a sign-in email to <strong>&lt;img src=x onerror=alert(1)&gt;@example.com</strong>.',
    );
    const host = document.createElement('div');
    host.innerHTML = html;
    expect(host.querySelector('img')).toBeNull();
    expect(host.querySelector('strong')?.textContent).toBe(email);
    expect(formatMarkup('en', 'settings.tokensLeft', { count: '1 <b>000</b>' })).toBe(
      '<strong>1 &lt;b&gt;000&lt;/b&gt;</strong> tokens left',
    );
  });
});

it.each([
  ['', 'en'],
  ['  ', 'en'],
  ['fr-FR', 'en'],
  [' RU ', 'ru'],
  ['ru_UA', 'ru'],
  ['EN-us', 'en'],
])('resolveInterfaceLanguage(%j) is %s', (code, expected) => {
  expect(resolveInterfaceLanguage(code)).toBe(expected);
});
