import { createPortal } from 'preact/compat';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { languageOptions } from '../shell/helpers';
import { CheckIcon, ChevronIcon } from './icons';
import {
  type LanguageOption,
  type MenuPlacement,
  MENU_ROOM_BELOW,
  filterLanguageOptions,
  placeMenu,
} from './pickerMenu';
import { useT } from './text';

export interface LanguagePickerProps {
  value?: string;
  /** Writes the bound value back when the user chooses. */
  onValueChange?: (code: string) => void;
  options?: readonly LanguageOption[];
  placeholder?: string;
  onchange?: (code: string) => void;
}

/**
 * A trigger and a searchable menu of languages. The search matches the names shown
 * (in the interface language) as well as the English labels and the codes.
 */
export function LanguagePicker({
  value,
  onValueChange,
  options = languageOptions,
  placeholder = '',
  onchange,
}: LanguagePickerProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const chosen = options.some((option) => option.value === value);
  const shown = filterLanguageOptions(options, search, (code) => t(`languageNames.${code}`));

  // Where the menu goes: by its own height once it is shown (a short list fits where
  // 300 px would not), else by the room a full list takes. The height is the one the
  // menu takes uncut, whatever room the last placement left its list.
  const measuredPlacement = () => {
    const trigger = triggerRef.current;
    if (!trigger) return null;
    const menu = menuRef.current;
    const list = menu?.querySelector<HTMLElement>('.lang-picker-options');
    let height = MENU_ROOM_BELOW;
    if (menu) {
      height = menu.offsetHeight;
      if (list) {
        const cap = parseFloat(getComputedStyle(list).maxHeight);
        const whole = Number.isFinite(cap) ? Math.min(list.scrollHeight, cap) : list.scrollHeight;
        height += Math.max(0, whole - list.clientHeight);
      }
    }
    return placeMenu(trigger.getBoundingClientRect(), window.innerHeight, height);
  };
  // Once the menu exists its height is known: placed again before it is painted.
  useLayoutEffect(() => {
    if (!open || !placement) return;
    const next = measuredPlacement();
    if (next && next.side !== placement.side) setPlacement(next);
  }, [open, placement?.side]);

  useLayoutEffect(() => {
    if (!open) {
      setPlacement(null);
      return;
    }
    const place = () => {
      const next = measuredPlacement();
      if (next) setPlacement(next);
    };
    const closeOutside = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (rootRef.current?.contains(target) || menuRef.current?.contains(target))) return;
      setOpen(false);
    };
    place();
    // Capturing on the window sees the scrolling of every element, not only the page's.
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    document.addEventListener('pointerdown', closeOutside, true);
    const frame = requestAnimationFrame(() => searchRef.current?.focus());
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
      document.removeEventListener('pointerdown', closeOutside, true);
      cancelAnimationFrame(frame);
    };
  }, [open]);

  const choose = (code: string) => {
    onValueChange?.(code);
    onchange?.(code);
    setOpen(false);
    setSearch('');
  };

  const menuStyle = placement
    ? {
        left: `${placement.left}px`,
        width: `${placement.width}px`,
        maxHeight: `${placement.maxHeight}px`,
        ...(placement.side === 'above' ? { bottom: `${placement.bottom}px` } : { top: `${placement.top}px` }),
      }
    : undefined;

  return (
    <div ref={rootRef} class={`lang-picker${open ? ' open' : ''}`}>
      <button
        ref={triggerRef}
        type="button"
        class="lang-picker-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          if (!open) setSearch('');
          setOpen(!open);
        }}
      >
        {chosen ? (
          <span class="lang-picker-value">{t(`languageNames.${value}`)}</span>
        ) : (
          <span class="placeholder">{placeholder || t('languagePicker.placeholder')}</span>
        )}
        <ChevronIcon class="lang-picker-chevron" />
      </button>
      {open &&
        placement &&
        createPortal(
          <div ref={menuRef} class={`lang-picker-menu ${placement.side}`} style={menuStyle}>
            <input
              ref={searchRef}
              type="search"
              class="text-input lang-picker-search"
              value={search}
              placeholder={t('languagePicker.searchPlaceholder')}
              autocomplete="off"
              spellcheck={false}
              onInput={(event) => setSearch(event.currentTarget.value)}
            />
            {shown.length === 0 ? (
              <div class="lang-picker-empty">{t('languagePicker.noMatch')}</div>
            ) : (
              <ul class="lang-picker-options" role="listbox">
                {shown.map((option) => (
                  <li key={option.value} role="option" aria-selected={option.value === value}>
                    <button
                      type="button"
                      class={`lang-picker-option${option.value === value ? ' selected' : ''}`}
                      data-value={option.value}
                      onClick={() => choose(option.value)}
                    >
                      <span>{t(`languageNames.${option.value}`)}</span>
                      {option.value === value && <CheckIcon />}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>,
          document.body,
        )}
    </div>
  );
}
