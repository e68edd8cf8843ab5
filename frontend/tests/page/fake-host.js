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
    files_preview: (args) => {
      const hue = [...args.path].reduce((sum, c) => sum + c.charCodeAt(0), 0) % 360;
      const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><rect width="160" height="120" fill="hsl(${hue},60%,70%)"/><circle cx="50" cy="40" r="14" fill="#fff8"/><path d="M0 120 60 60 100 100 130 75 160 120z" fill="hsl(${hue},50%,45%)"/></svg>`;
      return `data:image/svg+xml;base64,${btoa(svg)}`;
    },
    files_inspect: (args) =>
      args.paths.map((path, index) => {
        const name = path.split('/').pop();
        const format = { jpg: 'jpeg', png: 'png', webp: 'webp', avif: 'avif', gif: 'gif' }[name.split('.').pop()] || '';
        return {
          id: `1700000000000-${index}-${name}`, path, rootDir: '/photos', name, dir: '/photos', size: 2400000 + index * 310000,
          width: 4000, height: 3000, format, supported: format !== '', error: format ? '' : '无法识别的图片格式', pages: 1, hasAlpha: false,
        };
      }),
    job_start: { ok: true, jobId: 'fake' },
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
