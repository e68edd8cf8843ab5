import { useEffect, useRef, type RefObject } from 'react';

// Keyboard focus for the page's modal dialogs. A dialog takes the focus when it opens, Tab and
// Shift+Tab go round its own controls, and nothing behind it can be reached: the rest of the
// page is inert while it is open. Closing it gives the focus back to the control that opened it,
// or, when that cannot take the focus any more, to the page's first control. With several dialogs
// open, the one drawn on top holds the keyboard.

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

/**
 * Whether a key press is Tab or Shift+Tab. WebKitGTK hands a real Shift+Tab (the keyboard's
 * ISO_Left_Tab) to the page as key "Unidentified"; only its code and key code say Tab.
 */
export function isTabKey(event: KeyboardEvent): boolean {
  if (event.key === 'Tab') return true;
  return event.key === 'Unidentified' && (event.code === 'Tab' || event.keyCode === 9);
}

// One listener for the whole page: Tab never leaves the dialog on top, whichever element the
// focus is on (also when a click inside the dialog left it on the page's body).
let trapUsers = 0;
function trapTab(event: KeyboardEvent) {
  if (!isTabKey(event) || event.altKey || event.ctrlKey || event.metaKey) return;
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

// The elements this module made inert, so that it gives back exactly those and leaves alone any
// that were inert for reasons of their own.
const madeInert = new Set<Element>();

/**
 * Makes everything outside the dialog on top inert (the page behind it and the dialogs beneath
 * it), so that neither Tab nor any other key reaches or activates it; with no dialog open the
 * page is whole again. Status messages stay out of it: they hold no control and are still read
 * out while a dialog is open.
 */
function shieldBehind(): void {
  for (const element of madeInert) element.removeAttribute('inert');
  madeInert.clear();
  const top = topDialog();
  for (let inside: Element | null = top; inside && inside !== document.body; inside = inside.parentElement) {
    for (const sibling of inside.parentElement?.children ?? []) {
      if (sibling === inside || sibling.hasAttribute('inert') || sibling.matches('[role="status"], script')) continue;
      sibling.setAttribute('inert', '');
      madeInert.add(sibling);
    }
  }
}

/** Whether the focus can be given back to `element`: still in the page, shown, enabled and not inert. */
function canTakeFocus(element: Element | null): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected || element === document.body) return false;
  if (element.matches(':disabled') || element.closest('[inert]') || element.getClientRects().length === 0) return false;
  return element.tabIndex >= 0 || element.hasAttribute('tabindex');
}

// The element that last took the focus. A control disabled while it holds the focus (检查更新
// while it checks) leaves the focus on the page's body with no other control taking it; a dialog
// that opens then (the check's notice) still belongs to that control.
let lastFocused: Element | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => (lastFocused = event.target instanceof Element ? event.target : null), true);
}

/** What opens a dialog now: the element with the focus, or the one that last had it when none has. */
function currentOpener(): Element | null {
  const active = document.activeElement;
  return active && active !== document.body ? active : lastFocused;
}

/** Focuses the page's first control outside the dialogs. */
function focusFirstControl(): void {
  const first = focusableIn(document.body).find((element) => !element.closest('[role="dialog"], [inert]'));
  first?.focus({ preventScroll: true });
}

/**
 * While `open`, the dialog at `ref` holds the keyboard focus as described above. The dialog
 * element needs `tabIndex={-1}` so that it can hold the focus itself when it has no control.
 */
export function useDialogFocus(open: boolean, ref: RefObject<HTMLElement | null>): void {
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    if (!open) return undefined;
    opener.current = currentOpener();
    const dialog = ref.current;
    shieldBehind();
    // A dialog that opens beneath another leaves the focus with the one on top.
    if (dialog && topDialog() === dialog) focusInto(dialog);
    if (trapUsers === 0) window.addEventListener('keydown', trapTab, true);
    trapUsers += 1;
    return () => {
      trapUsers -= 1;
      if (trapUsers === 0) window.removeEventListener('keydown', trapTab, true);
      const back = opener.current;
      opener.current = null;
      // The page behind comes back before the focus goes to it: an inert element takes none.
      shieldBehind();
      const top = topDialog();
      if (top && top !== dialog && !(back && top.contains(back))) {
        // Another dialog is still open: the focus goes there, not behind it.
        focusInto(top);
        return;
      }
      // The opener may have been disabled or hidden meanwhile (a button that is busy with what
      // the dialog reports); the focus then goes to a control the user can see, not nowhere.
      const returned = canTakeFocus(back) && (back.focus({ preventScroll: true }), document.activeElement === back);
      if (!returned) focusFirstControl();
    };
  }, [open, ref]);
}
