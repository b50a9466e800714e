import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// A window whose core publishes `language` and answers every other command with null.
function nativeSide(language: string) {
  window.webkit = {
    messageHandlers: {
      quorvo: {
        postMessage: async ({ cmd, args }) => {
          if (cmd === 'store_get') return { store: args.store, version: 1, state: { value: language, ready: true } };
          return null;
        },
      },
    },
  };
}

// Each case starts with fresh modules: no language but English loaded yet.
async function freshWindow(language: string) {
  vi.resetModules();
  nativeSide(language);
  const state = await import('./interfaceLanguage');
  const format = await import('./format');
  const { dictionary } = await import('./dictionary');
  return { ...state, ...format, dictionary };
}

describe('the window language', () => {
  beforeEach(() => document.documentElement.removeAttribute('lang'));
  afterEach(() => {
    delete window.webkit;
  });

  test('a window started in Russian shows Russian texts from its first render', async () => {
    const { interfaceLanguageState, translate } = await freshWindow('ru');
    expect(translate('common.save')).toBe('Save');
    await interfaceLanguageState.init();
    expect(interfaceLanguageState.value).toBe('ru');
    expect(translate('common.save')).toBe('Сохранить');
    expect(document.documentElement.lang).toBe('ru');
  });

  test('a change applies once its texts are there, and the newest change wins', async () => {
    const { interfaceLanguageState, translate, dictionary, $t, currentLanguage } = await freshWindow('en');
    await interfaceLanguageState.init();
    // What the views would render at each change: the language and one of its texts.
    const rendered: string[] = [];
    $t.subscribe((t) => rendered.push(`${currentLanguage()} ${t('common.save')}`));

    // Russian is asked for, then English again before the Russian texts arrived.
    window.__quorvoDispatch?.('interface-language-changed', 'ru');
    window.__quorvoDispatch?.('interface-language-changed', 'en');
    await vi.waitFor(() => expect(dictionary.ru).toBeDefined());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(interfaceLanguageState.value).toBe('en');
    expect(translate('common.save')).toBe('Save');
    expect(rendered.every((line) => line === 'en Save')).toBe(true);

    window.__quorvoDispatch?.('interface-language-changed', 'ru-RU');
    await vi.waitFor(() => expect(interfaceLanguageState.value).toBe('ru'));
    expect(translate('common.save')).toBe('Сохранить');
    expect(rendered.at(-1)).toBe('ru Сохранить');
  });
});
