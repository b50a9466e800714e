import { useEffect, useRef, useState } from 'preact/hooks';
import type { ProfileRow } from '../app/seams';
import { useT } from '../i18n/format';
import { languageName, shortLanguageCode } from '../shell/helpers';

/** "PT · B1". */
export function profileLabel(profile: ProfileRow | undefined): string {
  return profile ? `${shortLanguageCode(profile.lang_code)} · ${profile.level}` : '';
}

interface SwitcherProps {
  profiles: ProfileRow[];
  currentId: number | null;
  disabled: boolean;
  onSelect: (id: number) => void;
  class?: string;
}

/**
 * The profile pill: with two or more profiles a trigger that opens the list of all
 * of them; a click outside the switcher closes the list.
 */
export function ProfileSwitcher({ profiles, currentId, disabled, onSelect, class: className = '' }: SwitcherProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const current = profiles.find((p) => p.id === currentId);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (area.current && !area.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [open]);

  if (profiles.length < 2) {
    return (
      <div class={`profile-switcher ${className}`}>
        <div class="profile-pill profile-pill-static">
          <span class="profile-dot" aria-hidden="true" />
          <span class="profile-pill-label">{profileLabel(current)}</span>
        </div>
      </div>
    );
  }
  return (
    <div class={`profile-switcher ${className}`} ref={area}>
      <button
        type="button"
        class="profile-pill profile-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        <span class="profile-dot" aria-hidden="true" />
        <span class="profile-pill-label">{profileLabel(current)}</span>
        <span class="profile-caret" aria-hidden="true">
          {open ? '▲' : '▼'}
        </span>
      </button>
      {open && (
        <ul class="profile-menu" role="listbox">
          {profiles.map((profile) => (
            <li key={profile.id}>
              <button
                type="button"
                role="option"
                aria-selected={profile.id === currentId}
                class={`profile-option${profile.id === currentId ? ' active' : ''}`}
                disabled={disabled}
                onClick={() => {
                  onSelect(profile.id);
                  setOpen(false);
                }}
              >
                {languageName(t, profile.lang_code)} · {profile.level}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
