// The object that the desktop shell puts on the window before any script of the page
// runs. The page's bridge (bridge.ts) is the only code that touches it.

export type DragDropKind = 'enter' | 'over' | 'drop' | 'leave';

export interface DragDropEvent {
  type: DragDropKind;
  paths?: string[];
  position?: { x: number; y: number };
}

export type Remover = () => void;

export interface KestrovaHost {
  /** Runs one of the core's commands; resolves with its JSON reply, rejects when the bridge refuses the call. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Listens to a core event; resolves with the remover once the listener is established. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Remover>;
  /** Listens to the web view's drag-and-drop reports; resolves with the remover. */
  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Remover>;
}

declare global {
  interface Window {
    __KESTROVA_HOST__?: KestrovaHost;
    /** Put there by the page process's memory monitor: tells it the page let go of much. */
    __KESTROVA_RELEASE_MEMORY__?: () => void;
  }
}

export function currentHost(): KestrovaHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__KESTROVA_HOST__;
}

export function isHosted(): boolean {
  return currentHost() != null;
}

/** After the page let go of much (its list cleared): the page's process may give memory back. */
export function releaseMemory(): void {
  if (typeof window !== 'undefined') window.__KESTROVA_RELEASE_MEMORY__?.();
}
