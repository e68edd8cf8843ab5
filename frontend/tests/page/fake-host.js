// A stand-in for the desktop shell's host object, injected before the page's own script.
// Tests steer it through window.__fake: replies per command, events and drag reports.
(() => {
  const config = window.__FAKE_CONFIG__ || {};
  const listeners = new Map();
  const dragHandlers = new Set();
  const calls = [];
  const defaults = {
    app_info: { version: '1.0.6', platform: 'linux', arch: 'x86_64', pictures: '/home/ada/Pictures', documents: '/home/ada/Documents', cpus: 8 },
    settings_get: {},
    settings_set: true,
    check_update: { ok: true, hasUpdate: false, message: '', editionName: '', editionNumber: 0, describe: '', editionForce: false, currentNumber: 106, versionName: '1.0.6' },
    context_menu_status: { ok: true, supported: true, installed: false, label: '用云舟压缩图片', location: '~/Library/Services', message: '' },
    take_pending_paths: [],
    files_preview: '',
    files_inspect: [],
    dialog_pick_images: [],
    dialog_pick_folder: [],
    dialog_pick_output: '',
    dialog_confirm: 1,
    open_update: true,
    shell_open_external: true,
    shell_open_path: true,
    shell_show_item: true,
    job_cancel: true,
  };
  const replies = Object.assign({}, defaults, config.replies || {});
  const fake = {
    calls,
    replies,
    emit(event, payload) {
      for (const handler of listeners.get(event) || []) handler(payload);
    },
    drag(report) {
      for (const handler of dragHandlers) handler(report);
    },
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd);
    },
  };
  window.__fake = fake;
  window.__KESTROVA_HOST__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!(cmd in replies)) return Promise.reject(new Error(`no reply for ${cmd}`));
      const reply = replies[cmd];
      if (reply && reply.__reject) return Promise.reject(new Error(reply.__reject));
      return Promise.resolve(typeof reply === 'function' ? reply(args) : JSON.parse(JSON.stringify(reply)));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    onDragDrop(handler) {
      dragHandlers.add(handler);
      return Promise.resolve(() => dragHandlers.delete(handler));
    },
  };
})();
