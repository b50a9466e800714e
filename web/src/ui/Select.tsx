import { ChevronIcon } from './icons';

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectProps {
  value?: string;
  /** Writes the bound value back when the user chooses. */
  onValueChange?: (value: string) => void;
  options: SelectOption[];
  class?: string;
  disabled?: boolean;
  onchange?: (value: string) => void;
}

export function Select({ value, onValueChange, options, class: extra = '', disabled, onchange }: SelectProps) {
  return (
    <span class="select-wrap">
      <select
        class={`select ${extra}`.trim()}
        value={value}
        disabled={disabled}
        onChange={(event) => {
          const next = event.currentTarget.value;
          onValueChange?.(next);
          onchange?.(next);
        }}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronIcon class="select-chevron" />
    </span>
  );
}
