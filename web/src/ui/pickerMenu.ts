// The language picker's pure parts: which options a search shows, and where the
// menu goes relative to its trigger.

export interface LanguageOption {
  value: string;
  label: string;
}

/**
 * Options whose English label, code or shown name (`shownName`, the name in the
 * interface language) contains the trimmed search, in any letter case; all when
 * the search is empty.
 */
export function filterLanguageOptions<T extends LanguageOption>(
  options: readonly T[],
  search: string,
  shownName?: (code: string) => string,
): T[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...options];
  return options.filter((option) =>
    [option.label, option.value, shownName?.(option.value) ?? ''].some((text) => text.toLowerCase().includes(needle)),
  );
}

export const MENU_GAP = 6;
export const MENU_ROOM_BELOW = 300;

export interface TriggerBox {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export type MenuPlacement =
  | { side: 'below'; left: number; width: number; top: number }
  | { side: 'above'; left: number; width: number; bottom: number };

/**
 * Below the trigger, unless the menu does not fit below (`roomNeeded`: the menu's
 * height and its gap once it is known, 300 px before) and there is more room above.
 */
export function placeMenu(trigger: TriggerBox, viewportHeight: number, roomNeeded = MENU_ROOM_BELOW): MenuPlacement {
  const left = Math.round(trigger.left);
  const width = Math.round(trigger.width);
  const below = viewportHeight - trigger.bottom;
  const above = trigger.top;
  if (below < roomNeeded && above > below) {
    return { side: 'above', left, width, bottom: Math.round(viewportHeight - trigger.top + MENU_GAP) };
  }
  return { side: 'below', left, width, top: Math.round(trigger.bottom + MENU_GAP) };
}
