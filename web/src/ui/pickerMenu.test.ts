import { describe, expect, test } from 'vitest';
import { filterLanguageOptions, placeMenu } from './pickerMenu';

describe('placeMenu', () => {
  // A 40 px trigger in an 800 px window; `top` decides the room on either side.
  const at = (top: number) => placeMenu({ top, bottom: top + 40, left: 10.4, width: 200.6 }, 800);

  test.each([
    ['plenty of room below', 100, { side: 'below', top: 146 }],
    ['exactly 300 px below', 460, { side: 'below', top: 506 }],
    ['299 px below, more above', 461, { side: 'above', bottom: 345 }],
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
  // A 40 px trigger 520 px down an 800 px window: 240 px below, 520 above.
  test.each([
    ['a 230 px menu fits below', 230, 'below'],
    ['exactly fits', 240, 'below'],
    ['a 262 px menu does not', 262, 'above'],
  ])('%s', (_name, needed, side) => {
    expect(placeMenu({ top: 520, bottom: 560, left: 0, width: 100 }, 800, needed as number).side).toBe(side);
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
