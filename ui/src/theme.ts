import type { Theme } from './types';

/** Shows a theme: the stylesheet picks its colours by the root element's data-theme. */
export function applyTheme(theme: Theme): void {
  try {
    document.documentElement.setAttribute('data-theme', theme);
  } catch {
    // Nothing to show it on; the setting itself lives in the core.
  }
}
