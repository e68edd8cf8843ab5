// Display mode and palette on the document's root element; the style sheet picks its
// colour set from the two attributes.
import { paintRestingShadows } from './restingShadow';
import type { Palette, ThemeMode } from './types';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  return window.matchMedia(DARK_QUERY).matches;
}

export function resolveDisplayMode(mode: string, systemIsDark: boolean): 'light' | 'dark' | string {
  if (mode === 'system') return systemIsDark ? 'dark' : 'light';
  return mode;
}

export function applyAppearance(mode: ThemeMode | string, palette: Palette | string): void {
  const root = document.documentElement;
  const resolved = resolveDisplayMode(mode, systemPrefersDark());
  root.setAttribute('data-theme', resolved);
  root.style.colorScheme = resolved;
  root.setAttribute('data-palette', palette);
  // The resting shadows are pictures of the colour set now in force.
  paintRestingShadows(root);
}

/** Calls `onChange` whenever the system switches between light and dark; returns the remover. */
export function watchSystemScheme(onChange: () => void): () => void {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(DARK_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
