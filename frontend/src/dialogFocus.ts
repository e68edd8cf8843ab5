import { useEffect, useRef, type RefObject } from 'react';

// Keyboard focus for the page's modal dialogs. A dialog takes the focus when it opens, Tab and
// Shift+Tab go round its own controls, and closing it gives the focus back to what held it
// before. With several dialogs open, the one drawn on top holds the keyboard.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The controls of a dialog that Tab reaches, in page order. */
export function focusableIn(dialog: HTMLElement): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => element.getClientRects().length > 0);
}

const layerOf = (dialog: HTMLElement) => Number(getComputedStyle(dialog.parentElement ?? dialog).zIndex) || 0;

/** The open modal dialog drawn over the others: the highest layer, and within one layer the later in the page. */
export function topDialog(): HTMLElement | null {
  let top: HTMLElement | null = null;
  let topLayer = -Infinity;
  for (const dialog of document.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]')) {
    const layer = layerOf(dialog);
    if (layer >= topLayer) {
      top = dialog;
      topLayer = layer;
    }
  }
  return top;
}

/** Focuses the dialog's first control, or the dialog itself when it has none. */
export function focusInto(dialog: HTMLElement, last = false): void {
  const controls = focusableIn(dialog);
  const target = controls.length > 0 ? controls[last ? controls.length - 1 : 0] : dialog;
  target.focus({ preventScroll: true });
}

// One listener for the whole page: Tab never leaves the dialog on top, whichever element the
// focus is on (also when a click inside the dialog left it on the page's body).
let trapUsers = 0;
function trapTab(event: KeyboardEvent) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const dialog = topDialog();
  if (!dialog) return;
  event.preventDefault();
  const controls = focusableIn(dialog);
  if (controls.length === 0) {
    dialog.focus({ preventScroll: true });
    return;
  }
  const at = controls.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (at < 0) next = event.shiftKey ? controls.length - 1 : 0;
  else next = (at + (event.shiftKey ? controls.length - 1 : 1)) % controls.length;
  controls[next].focus({ preventScroll: true });
}

/**
 * While `open`, the dialog at `ref` holds the keyboard focus as described above. The dialog
 * element needs `tabIndex={-1}` so that it can hold the focus itself when it has no control.
 */
export function useDialogFocus(open: boolean, ref: RefObject<HTMLElement | null>): void {
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    if (!open) return undefined;
    opener.current = document.activeElement;
    const dialog = ref.current;
    // A dialog that opens beneath another leaves the focus with the one on top.
    if (dialog && topDialog() === dialog) focusInto(dialog);
    if (trapUsers === 0) window.addEventListener('keydown', trapTab, true);
    trapUsers += 1;
    return () => {
      trapUsers -= 1;
      if (trapUsers === 0) window.removeEventListener('keydown', trapTab, true);
      const back = opener.current as HTMLElement | null;
      opener.current = null;
      const top = topDialog();
      if (top && top !== dialog && !(back && top.contains(back))) {
        // Another dialog is still open: the focus goes there, not behind it.
        focusInto(top);
      } else if (back && back.isConnected && typeof back.focus === 'function') {
        back.focus({ preventScroll: true });
      }
    };
  }, [open, ref]);
}
