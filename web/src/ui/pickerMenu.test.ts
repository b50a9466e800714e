import { describe, expect, test } from 'vitest';
import { filterLanguageOptions, placeMenu } from './pickerMenu';

describe('placeMenu', () => {
  // A 40 px trigger in an 800 px window; `top` decides the room on either side.
  const at = (top: number) => placeMenu({ top, bottom: top + 40, left: 10.4, width: 200.6 }, 800);

  test.each([
    ['plenty of room below', 100, { side: 'below', top: 146, maxHeight: 646 }],
    ['exactly 300 px below', 460, { side: 'below', top: 506 }],
    ['room for a short list below, more above', 596, { side: 'below', top: 642, maxHeight: 150 }],
    ['less than a short list below, more above', 597, { side: 'above', bottom: 209, maxHeight: 583 }],
    ['near the bottom', 740, { side: 'above', bottom: 66 }],
    ['fractional positions are rounded', 100.4, { side: 'below', top: 146 }],
  ])('%s', (_name, top, expected) => {
    const placement = at(top as number);
    expect(placement).toMatchObject(expected);
    expect(placement.left).toBe(10);
    expect(placement.width).toBe(201);
  });

  test.each([
    ['less room above than below', 50, { side: 'below', top: 96 }],
    ['as much room above as below', 150, { side: 'below', top: 196 }],
    ['more room above', 151, { side: 'above', bottom: 195 }],
  ])('a short window, %s', (_name, top, expected) => {
    expect(placeMenu({ top: top as number, bottom: (top as number) + 40, left: 0, width: 100 }, 340)).toMatchObject(expected);
  });
});

describe('placeMenu with the menu measured', () => {
  test.each<[string, number[], number, number, object]>([
    // A 40 px trigger 520 px down an 800 px window: 226 px of room below, more above.
    ['a 220 px menu fits below whole', [520, 560], 800, 220, { side: 'below', maxHeight: 226 }],
    ['a 262 px menu is shortened below rather than covering the rows above', [520, 560], 800, 262, { side: 'below', maxHeight: 226 }],
    // The onboarding's third language in a maximised window on a 1366 x 768 screen.
    ['the language list under the chosen rows', [452, 491], 716, 250, { side: 'below', top: 497, maxHeight: 211 }],
    // 46 px of room below the trigger: a two-row list fits, a longer one goes above.
    ['a short list near the bottom', [700, 740], 800, 40, { side: 'below', maxHeight: 46 }],
    ['a longer list near the bottom', [700, 740], 800, 100, { side: 'above', bottom: 106 }],
  ])('%s', (_name, [top, bottom], viewport, menuHeight, expected) => {
    const trigger = { top: top as number, bottom: bottom as number, left: 0, width: 100 };
    expect(placeMenu(trigger, viewport as number, menuHeight as number)).toMatchObject(expected);
  });
});

describe('filterLanguageOptions', () => {
  const options = [
    { value: 'de', label: 'German' },
    { value: 'nl', label: 'Dutch' },
    { value: 'pt-BR', label: 'Brazilian Portuguese' },
  ];
  const russian: Record<string, string> = { de: 'Немецкий', nl: 'Нидерландский', 'pt-BR': 'Бразильский португальский' };
  const codes = (search: string, shownName?: (code: string) => string) =>
    filterLanguageOptions(options, search, shownName).map((option) => option.value);

  test.each([
    ['нем', ['de']],
    ['НЕМ', ['de']],
    ['  порт ', ['pt-BR']],
    ['Ger', ['de']],
    ['br', ['pt-BR']],
    ['н', ['de', 'nl']],
    ['xyz', []],
    ['', ['de', 'nl', 'pt-BR']],
  ])('"%s" in a Russian interface finds %j', (search, expected) => {
    expect(codes(search, (code) => russian[code])).toEqual(expected);
  });

  test('without shown names only the English label and the code match', () => {
    expect(codes('нем')).toEqual([]);
    expect(codes('dut')).toEqual(['nl']);
  });
});
