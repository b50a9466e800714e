export { initTheme, setThemePreference, themeState, useThemeState, THEME_CHANGED_EVENT } from './theme';
export type { ThemeState } from './theme';
export { THEME_STORAGE_KEY, parseThemePreference, resolveThemePreference } from './preference';
export type { ResolvedTheme, ThemePreference } from './preference';
