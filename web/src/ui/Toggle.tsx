export interface ToggleProps {
  checked?: boolean;
  /** Writes the bound state back when the user flips the switch. */
  onCheckedChange?: (checked: boolean) => void;
  label?: string;
  disabled?: boolean;
  onchange?: (checked: boolean) => void;
}

export function Toggle({ checked = false, onCheckedChange, label, disabled, onchange }: ToggleProps) {
  return (
    <label class={`toggle${disabled ? ' disabled' : ''}`}>
      <input
        type="checkbox"
        class="toggle-input"
        checked={checked}
        disabled={disabled}
        onChange={(event) => {
          const next = event.currentTarget.checked;
          onCheckedChange?.(next);
          onchange?.(next);
        }}
      />
      <span class="toggle-track" aria-hidden="true">
        <span class="toggle-knob" />
      </span>
      {label && <span class="toggle-label">{label}</span>}
    </label>
  );
}
