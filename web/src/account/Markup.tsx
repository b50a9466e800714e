import type { MessageValues } from '../i18n/format';
import { translateMarkup } from '../i18n/format';

// A dictionary text that carries emphasis markup. Its values are escaped before
// the text becomes HTML, so an address typed by the user stays plain text.
export function Markup({
  as: Tag = 'p',
  id,
  values,
  class: extra,
}: {
  as?: 'h1' | 'h2' | 'p' | 'span';
  id: string;
  values?: MessageValues;
  class?: string;
}) {
  return <Tag class={extra} dangerouslySetInnerHTML={{ __html: translateMarkup(id, values) }} />;
}
