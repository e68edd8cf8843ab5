import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * While `active`, Escape anywhere in the window calls `onEscape`. The window hears it first
 * (capture), so no control of the page that keeps its keys to itself can swallow it.
 */
export function useEscape(active: boolean, onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active]);
}

export type Update<T> = (next: T | ((previous: T) => T)) => T;

/**
 * State whose latest value is also readable at once through a ref. Every update is
 * computed from that latest value, so events that arrive close together all count and
 * a flow can read what it has just written without waiting for a render.
 */
export function useStateCell<T>(initial: T): readonly [T, Update<T>, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const update = useCallback<Update<T>>((next) => {
    const value = typeof next === 'function' ? (next as (previous: T) => T)(ref.current) : next;
    ref.current = value;
    setValue(value);
    return value;
  }, []);
  return [value, update, ref] as const;
}
