import { useEffect, type RefObject } from 'react';

// Keyboard focus for the page's modal dialogs. A dialog takes the focus when it opens, Tab and
// Shift+Tab go round its own controls, and nothing behind it can be reached: the rest of the
// page is inert while it is open. With several dialogs open, the one drawn on top holds the
// keyboard.
//
// Dialogs open one after another form a chain: one opened while another is open, or in the place
// of one that closes at that moment (关于 gives way to the update check's answer), belongs to the
// control that opened the first. When the last dialog of a chain closes, by whichever road and
// however many at once, the focus goes back to that control, or, when it cannot take the focus
// any more (it went with its dialog, or nothing had the focus then), to the list area, where
// Space and Return do nothing: never to some other control that a stray key would press.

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

/** Of `dialogs` (in page order), the one drawn over the others: the highest layer, and within one layer the later in the page. */
function drawnOnTop(dialogs: Iterable<HTMLElement>): HTMLElement | null {
  let top: HTMLElement | null = null;
  let topLayer = -Infinity;
  for (const dialog of dialogs) {
    const layer = layerOf(dialog);
    if (layer >= topLayer) {
      top = dialog;
      topLayer = layer;
    }
  }
  return top;
}

/** The open modal dialog drawn over the others. */
export function topDialog(): HTMLElement | null {
  return drawnOnTop(document.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]'));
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

/**
 * Where the focus rests when no control is to have it: the list area, which takes the focus from
 * script only and answers no key, or nowhere when it cannot take it either.
 */
function focusRestingPlace(): void {
  const place = document.querySelector('main');
  if (canTakeFocus(place)) place.focus({ preventScroll: true });
  if (document.activeElement !== place && document.activeElement instanceof HTMLElement) document.activeElement.blur();
}

// For each open dialog, the control that opened the first dialog of its chain (null: none had
// the focus). A dialog that closes while another is being put in its place enters the
// newcomer here before the newcomer's own effect runs, and so hands its chain on.
const chainOpeners = new Map<HTMLElement, Element | null>();

/** The opener of the chain a dialog opening now belongs to, given what has the focus now. */
function chainOpenerFor(dialog: HTMLElement | null, opener: Element | null): Element | null {
  if (dialog && chainOpeners.has(dialog)) return chainOpeners.get(dialog) ?? null;
  const under = drawnOnTop([...chainOpeners.keys()].filter((other) => other !== dialog && other.isConnected));
  return under ? (chainOpeners.get(under) ?? null) : opener;
}

/**
 * While `open`, the dialog at `ref` holds the keyboard focus as described above. The dialog
 * element needs `tabIndex={-1}` so that it can hold the focus itself when it has no control.
 */
export function useDialogFocus(open: boolean, ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return undefined;
    const dialog = ref.current;
    // The control that opened this dialog, and the one that opened the first of its chain.
    const opener = currentOpener();
    const first = chainOpenerFor(dialog, opener);
    if (dialog) chainOpeners.set(dialog, first);
    shieldBehind();
    // A dialog that opens beneath another leaves the focus with the one on top.
    if (dialog && topDialog() === dialog) focusInto(dialog);
    if (trapUsers === 0) window.addEventListener('keydown', trapTab, true);
    trapUsers += 1;
    return () => {
      trapUsers -= 1;
      if (trapUsers === 0) window.removeEventListener('keydown', trapTab, true);
      if (dialog) chainOpeners.delete(dialog);
      // The page behind comes back before the focus goes to it: an inert element takes none.
      shieldBehind();
      const top = topDialog();
      if (top && top !== dialog) {
        // Another dialog is still open, or opens in this one's place: the chain goes on there.
        if (!chainOpeners.has(top)) chainOpeners.set(top, first);
        if (top.contains(opener) && canTakeFocus(opener)) opener.focus({ preventScroll: true });
        else focusInto(top);
        return;
      }
      // The opener may have been disabled or hidden meanwhile (a button that is busy with what
      // the dialog reports) or have gone with an earlier dialog of the chain.
      const returned = canTakeFocus(first) && (first.focus({ preventScroll: true }), document.activeElement === first);
      if (!returned) focusRestingPlace();
    };
  }, [open, ref]);
}
