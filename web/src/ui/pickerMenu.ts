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
/** Enough for the search field and three languages: a list this short still serves. */
export const MENU_MIN_ROOM = 150;
/** Kept free between the menu and the window's edge. */
export const MENU_EDGE = 8;

export interface TriggerBox {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export type MenuPlacement =
  | { side: 'below'; left: number; width: number; top: number; maxHeight: number }
  | { side: 'above'; left: number; width: number; bottom: number; maxHeight: number };

/**
 * Below the trigger, where the rows above it stay readable: the menu goes above only
 * when it does not fit below (`menuHeight`: its own height once it is known, 300 px
 * before), the room below cannot hold even a short list of it, and there is more
 * room above. On either side the menu is no higher than the room there
 * (`maxHeight`); its list scrolls.
 */
export function placeMenu(trigger: TriggerBox, viewportHeight: number, menuHeight = MENU_ROOM_BELOW): MenuPlacement {
  const left = Math.round(trigger.left);
  const width = Math.round(trigger.width);
  const below = viewportHeight - trigger.bottom - MENU_GAP - MENU_EDGE;
  const above = trigger.top - MENU_GAP - MENU_EDGE;
  const fitsBelow = below >= Math.min(menuHeight, MENU_MIN_ROOM);
  if (!fitsBelow && above > below) {
    return {
      side: 'above',
      left,
      width,
      bottom: Math.round(viewportHeight - trigger.top + MENU_GAP),
      maxHeight: Math.max(0, Math.floor(above)),
    };
  }
  return { side: 'below', left, width, top: Math.round(trigger.bottom + MENU_GAP), maxHeight: Math.max(0, Math.floor(below)) };
}
