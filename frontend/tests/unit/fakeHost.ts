// A host object like the one the desktop shell injects, with every reply and every
// listener confirmation under the test's control.
import type { DragDropEvent, KestrovaHost, Remover } from '../../src/host';

export type Reply = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

export interface FakeHost extends KestrovaHost {
  calls: Call[];
  replies: Record<string, Reply>;
  /** Events in the order the page asked to listen to them. */
  listenOrder: string[];
  emit(event: string, payload?: unknown): void;
  drag(event: DragDropEvent): void;
  callsOf(cmd: string): Call[];
  listening(event: string): number;
  removed: string[];
}

export const sampleInfo = {
  version: '1.0.6',
  platform: 'linux',
  arch: 'x86_64',
  pictures: '/home/ada/Pictures',
  documents: '/home/ada/Documents',
  cpus: 8,
};

export const noUpdate = {
  ok: true,
  hasUpdate: false,
  message: '',
  editionName: '',
  editionNumber: 0,
  describe: '',
  editionForce: false,
  currentNumber: 106,
  versionName: '1.0.6',
};

export const menuStatus = {
  ok: true,
  supported: true,
  installed: false,
  label: '用云舟压缩图片',
  location: '~/Library/Services',
  message: '',
};

export function rejection(message = 'refused') {
  return () => Promise.reject(new Error(message));
}

export function createFakeHost(replies: Record<string, Reply> = {}): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const dragHandlers = new Set<(event: DragDropEvent) => void>();
  const host: FakeHost = {
    calls: [],
    listenOrder: [],
    removed: [],
    replies: {
      app_info: sampleInfo,
      settings_get: {},
      settings_set: true,
      check_update: noUpdate,
      take_pending_paths: [],
      context_menu_status: menuStatus,
      files_preview: '',
      job_cancel: true,
      shell_open_path: true,
      open_update: true,
      ...replies,
    },
    invoke(cmd, args) {
      host.calls.push({ cmd, args });
      if (!(cmd in host.replies)) return Promise.reject(new Error(`unknown command ${cmd}`));
      const reply = host.replies[cmd];
      try {
        return Promise.resolve(typeof reply === 'function' ? (reply as (a: unknown) => unknown)(args) : structuredClone(reply));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      host.listenOrder.push(event);
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      const remove: Remover = () => {
        host.removed.push(event);
        set.delete(handler);
      };
      return Promise.resolve(remove);
    },
    onDragDrop(handler) {
      dragHandlers.add(handler);
      return Promise.resolve(() => {
        dragHandlers.delete(handler);
      });
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    drag(event) {
      for (const handler of [...dragHandlers]) handler(event);
    },
    callsOf(cmd) {
      return host.calls.filter((call) => call.cmd === cmd);
    },
    listening(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  return host;
}

export function install<H extends KestrovaHost>(host: H): H {
  window.__KESTROVA_HOST__ = host;
  return host;
}

/** Lets every settled promise run its reactions. */
export async function flush(times = 5) {
  for (let i = 0; i < times; i += 1) await Promise.resolve();
}
