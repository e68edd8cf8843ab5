import { useCallback, useLayoutEffect, useMemo, useRef, useState, type FocusEvent } from 'react';
import { flushSync } from 'react-dom';
import type { FileEntry } from '../types';
import { thumbnails } from '../thumbnails';
import FileRow from './FileRow';

export interface FileTableProps {
  entries: FileEntry[];
  selectedId: string | null;
  locked: boolean;
  scrollToken?: number;
  onSelect: (entry: FileEntry) => void;
  onToggle: (id: string) => void;
  onRemove: (id: string) => void;
}

/** Every row is this high in both layouts (the style sheet's `.row`). */
export const ROW_HEIGHT = 64;
/** Rows kept on each side of the visible ones once things are quiet, so that the next small scroll finds them laid out. */
export const OVERSCAN_ROWS = 8;
/** How long after the last scroll or change the rows around the view are filled in. */
export const SETTLE_MS = 120;
/** How long the list rests after a scroll before thumbnail requests start again. */
export const THUMBNAILS_AFTER_SCROLL_MS = 250;
// Before the body has a size (or where nothing is laid out) this much height counts as visible.
const FALLBACK_HEIGHT = 12 * ROW_HEIGHT;

/** Rows [first, end) of the list. */
interface Span {
  first: number;
  end: number;
}

function viewportOf(body: HTMLElement | null): Span {
  const top = body ? body.scrollTop : 0;
  const height = body && body.clientHeight > 0 ? body.clientHeight : FALLBACK_HEIGHT;
  return { first: Math.floor(top / ROW_HEIGHT), end: Math.ceil((top + height) / ROW_HEIGHT) };
}

const around = (view: Span): Span => ({ first: view.first - OVERSCAN_ROWS, end: view.end + OVERSCAN_ROWS });
const sameSpan = (a: Span, b: Span) => a.first === b.first && a.end === b.end;

/**
 * The rows to have in the page at once: the visible ones, plus those already in the page that
 * stay near them. The rows around the view are added later (`around`), when things are quiet,
 * so that a scroll step, a jump or a list that appears lays out and draws in its frame no more
 * new rows than come into view.
 */
function withView(current: Span, view: Span): Span {
  if (current.first <= view.first && current.end >= view.end) return current;
  const near = around(view);
  const first = Math.max(current.first, near.first);
  const end = Math.min(current.end, near.end);
  if (first >= end || end < view.first || first > view.end) return view;
  return { first: Math.min(first, view.first), end: Math.max(end, view.end) };
}

/**
 * The list is windowed: only the rows near the visible part of the body are in the page, each
 * placed at its own offset inside a box as high as all rows together, so scrolling, the scroll
 * bar and the scroll to the end behave as with every row present. The first and last rows and
 * the row holding the focus with its two neighbours are kept as well, so that Tab and Shift+Tab
 * walk the rows in list order from wherever the focus is; so is a screenful at each end, so that
 * a jump to the top or the end (Home, End, the scroll to the end after an add) finds its rows
 * laid out and draws nothing new in its frame.
 */
export default function FileTable({ entries, selectedId, locked, scrollToken = 0, onSelect, onToggle, onRemove }: FileTableProps) {
  const table = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLDivElement>(null);
  const scrolledSideways = useRef(0);
  const body = useRef<HTMLDivElement>(null);
  const [span, setSpan] = useState<Span>(() => viewportOf(null));
  const spanRef = useRef(span);
  spanRef.current = span;
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const gutter = useRef('');
  const settleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Rows in a screenful of the body, as last measured.
  const screenful = useRef(0);

  const showSpan = useCallback((next: Span, sync: boolean) => {
    if (sameSpan(next, spanRef.current)) return;
    spanRef.current = next;
    if (sync) flushSync(() => setSpan(next));
    else setSpan(next);
  }, []);

  /** The rows in view now; how many they are is remembered as a screenful. */
  const currentView = useCallback(() => {
    const view = viewportOf(body.current);
    screenful.current = view.end - view.first;
    return view;
  }, []);

  /** Every row near the view, once scrolling or a change has paused. */
  const settle = useCallback(() => {
    settleTimer.current = null;
    showSpan(around(currentView()), false);
  }, [showSpan, currentView]);

  /** The rows that come into view at once (`sync`: drawn in the frame of the scroll that brings them); the rest later. */
  const follow = useCallback(
    (sync: boolean) => {
      showSpan(withView(spanRef.current, currentView()), sync);
      if (settleTimer.current !== null) clearTimeout(settleTimer.current);
      settleTimer.current = setTimeout(settle, SETTLE_MS);
    },
    [showSpan, settle, currentView],
  );

  // The head leaves room for the body's scroll bar, so that its columns stand over the rows'.
  const measureGutter = useCallback(() => {
    const element = body.current;
    if (!element || !table.current) return;
    const room = `${element.offsetWidth - element.clientWidth}px`;
    if (gutter.current !== room) {
      gutter.current = room;
      table.current.style.setProperty('--gutter', room);
    }
  }, []);

  useLayoutEffect(() => {
    const element = body.current;
    if (!element) return undefined;
    const onScroll = () => {
      // Rows wider than the body scroll sideways; the head's columns follow them.
      const x = element.scrollLeft;
      if (x !== scrolledSideways.current) {
        scrolledSideways.current = x;
        head.current?.style.setProperty('--scroll-x', String(x));
      }
      thumbnails.holdFor(THUMBNAILS_AFTER_SCROLL_MS);
      follow(true);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    const resize =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            follow(false);
            measureGutter();
          });
    resize?.observe(element);
    return () => {
      element.removeEventListener('scroll', onScroll);
      resize?.disconnect();
      if (settleTimer.current !== null) clearTimeout(settleTimer.current);
      settleTimer.current = null;
    };
  }, [follow, measureGutter]);

  // A change in the number of rows can move the scroll position and bring or take the scroll bar.
  useLayoutEffect(() => {
    follow(false);
    measureGutter();
  }, [entries.length, follow, measureGutter]);

  // Paths from outside raise the token; once their rows are on screen, show the end of the list.
  useLayoutEffect(() => {
    if (scrollToken === 0 || !body.current) return;
    body.current.scrollTop = body.current.scrollHeight;
    follow(false);
  }, [scrollToken, follow]);

  const count = entries.length;
  const focusedIndex = useMemo(() => (focusedId === null ? -1 : entries.findIndex((entry) => entry.id === focusedId)), [entries, focusedId]);
  const shown = useMemo(() => {
    const indices = new Set<number>();
    const first = Math.max(0, span.first);
    const end = Math.min(count, span.end);
    for (let i = first; i < end; i += 1) indices.add(i);
    const kept: number[] = [];
    for (let i = 0; i < Math.max(1, screenful.current); i += 1) kept.push(i, count - 1 - i);
    if (focusedIndex >= 0) kept.push(focusedIndex - 1, focusedIndex, focusedIndex + 1);
    for (const i of kept) if (i >= 0 && i < count) indices.add(i);
    return Array.from(indices).sort((a, b) => a - b);
  }, [span, count, focusedIndex]);

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>('.row');
    setFocusedId(row?.dataset.id ?? null);
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget as Node | null;
    if (!next || !event.currentTarget.contains(next)) setFocusedId(null);
  };

  return (
    <div className="table" ref={table}>
      <div className="table-head" ref={head}>
        <div className="cell" />
        <div className="cell" />
        <div className="cell" />
        <div className="cell">文件</div>
        <div className="cell">尺寸</div>
        <div className="cell num">原始</div>
        <div className="cell num">压缩后</div>
        <div className="cell">节省</div>
        <div className="cell">状态</div>
        <div className="cell" />
      </div>
      <div className="table-body" ref={body} onFocus={onFocus} onBlur={onBlur}>
        <div className="table-rows" style={{ height: count * ROW_HEIGHT }}>
          {shown.map((index) => {
            const entry = entries[index];
            return (
              <FileRow
                key={entry.id}
                entry={entry}
                offset={index * ROW_HEIGHT}
                selected={entry.id === selectedId}
                locked={locked}
                onSelect={onSelect}
                onToggle={onToggle}
                onRemove={onRemove}
              />
            );
          })}
        </div>
      </div>
    </div>
  );
}
