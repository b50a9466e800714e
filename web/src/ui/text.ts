// The kit reads its few texts through the interface language's formatter.
export { translate as t, useT } from '../i18n/format';
