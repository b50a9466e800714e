/** What the kit's text fields (TextInput, TextArea) share. */
export interface TextFieldProps {
  value?: string;
  /** Writes the bound value back as the user types. */
  onValueChange?: (value: string) => void;
  autofocus?: boolean;
  class?: string;
  placeholder?: string;
  disabled?: boolean;
  autocomplete?: string;
  autocorrect?: string;
  autocapitalize?: 'none' | 'off' | 'on' | 'sentences' | 'words' | 'characters';
  spellcheck?: boolean;
  onkeydown?: (event: KeyboardEvent) => void;
}
