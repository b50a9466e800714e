// The shared components every view is built from. A bindable property `x` comes
// with a callback `onXChange` through which the component writes it back.
export { Badge, FormalityBadge } from './Badge';
export { Button } from './Button';
export type { ButtonVariant } from './Button';
export { LanguagePicker } from './LanguagePicker';
export { Logo } from './Logo';
export { Modal } from './Modal';
export { Select } from './Select';
export type { SelectOption } from './Select';
export { TextArea } from './TextArea';
export { TextInput } from './TextInput';
export { Toggle } from './Toggle';
export { WholeAffixes } from './WholeAffixes';
export { filterLanguageOptions, placeMenu } from './pickerMenu';
export type { LanguageOption } from './pickerMenu';
export {
  ArrowRightIcon,
  BookmarkIcon,
  CheckIcon,
  ChevronIcon,
  CloseIcon,
  CopyIcon,
  EnvelopeIcon,
  PlusIcon,
  StopIcon,
} from './icons';
