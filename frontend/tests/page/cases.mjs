import assert from 'node:assert/strict';

const px = (value) => Math.round(parseFloat(value));

async function addPhotos(page, paths) {
  await page.evaluate((list) => window.__fake.emit('app:open-paths', list), paths);
  await page.waitForSelector('.row');
}

const photos = ['/photos/harbour.jpg', '/photos/lantern.png', '/photos/tea-house.webp', '/photos/kite.avif', '/photos/notes.txt'];

export const tests = [
  {
    name: 'dialogs close with Escape, one press for all that are open, in their stacking order',
    async run(open) {
      const { page, shot } = await open();
      await page.evaluate(() => window.__fake.emit('menu:check-update'));
      await page.getByRole('dialog', { name: '当前已是最新版本' }).waitFor();
      await page.evaluate(() => window.__fake.emit('menu:about'));
      await page.getByRole('dialog', { name: '关于 Kestrova' }).waitFor();
      const layers = await page.evaluate(() => [...document.querySelectorAll('.dialog-backdrop')].map((el) => [el.className, getComputedStyle(el).zIndex]));
      assert.deepEqual(Object.fromEntries(layers), { 'dialog-backdrop': '70', 'dialog-backdrop notice-backdrop': '90' });
      await shot('dialogs-notice-over-about');
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 0);

      await page.evaluate(() => window.__fake.emit('menu:settings'));
      const prefs = page.getByRole('dialog', { name: '设置' });
      await prefs.waitFor();
      assert.equal(await prefs.getAttribute('aria-modal'), 'true');
      // On Linux the note under the switch names the file manager, not the core's Finder text.
      await page.getByText(/^在文件管理器/).waitFor();
      await shot('preferences');
      // A click inside stays inside; a click on the backdrop closes.
      await page.getByText('右键菜单、启动和外观。这些选项会记住，下次打开仍然有效。').click();
      assert.equal(await prefs.count(), 1);
      await page.mouse.click(8, 8);
      assert.equal(await prefs.count(), 0);
    },
  },
  {
    name: 'a forced update offer cannot be dismissed',
    async run(open) {
      const { page, shot } = await open({
        config: { replies: { check_update: { ok: true, hasUpdate: true, message: '', editionName: '2.0.0', editionNumber: 200, describe: '· 全新的压缩引擎\n· 修复若干问题', editionForce: true, currentNumber: 106, versionName: '1.0.6' } } },
      });
      const offer = page.getByRole('dialog', { name: '发现新版本' });
      await offer.waitFor();
      await page.keyboard.press('Escape');
      await page.mouse.click(8, 8);
      assert.equal(await offer.count(), 1);
      await shot('update-offer-forced');
    },
  },
  {
    name: 'the layout narrows the settings panel and hides the tag line at 1220 px',
    async run(open) {
      for (const [width, panel, tagHidden] of [[1220, 316, true], [1221, 344, false]]) {
        const { page, context, shot } = await open({ width });
        await addPhotos(page, photos);
        await page.getByRole('button', { name: '恢复默认' }).click();
        await page.getByRole('status').waitFor();
        const box = await page.evaluate(() => {
          const settings = document.querySelector('.settings').getBoundingClientRect();
          const toast = document.querySelector('.toast').getBoundingClientRect();
          const thumb = document.querySelector('.thumb').getBoundingClientRect();
          return { settings: settings.width, settingsLeft: settings.left, toastRight: toast.right, thumb: thumb.width, tag: getComputedStyle(document.querySelector('.brand-tag')).display };
        });
        assert.equal(px(box.settings), panel, `panel width at ${width}`);
        assert.equal(box.tag === 'none', tagHidden, `tag line at ${width}`);
        assert.equal(px(box.thumb), width === 1220 ? 36 : 44);
        assert.ok(box.toastRight <= box.settingsLeft, 'the toast sits left of the settings panel');
        await shot(`layout-${width}`);
        await context.close();
      }
    },
  },
  {
    name: 'display modes and palettes restyle the page; "system" follows the operating system',
    async run(open) {
      const { page, shot } = await open({ colorScheme: 'dark' });
      const look = () =>
        page.evaluate(() => {
          const root = document.documentElement;
          const css = getComputedStyle(root);
          return { theme: root.dataset.theme, scheme: root.style.colorScheme, accent: css.getPropertyValue('--accent').trim(), bg: getComputedStyle(document.body).backgroundColor };
        });
      const themeButton = page.locator('.theme-btn');
      await themeButton.click(); // light → dark
      assert.deepEqual(await look(), { theme: 'dark', scheme: 'dark', accent: '#f07ba6', bg: 'rgb(22, 15, 19)' });
      await themeButton.click(); // dark → system, the system being dark
      assert.equal((await look()).theme, 'dark');
      assert.equal(await themeButton.getAttribute('title'), '切换浅色模式');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      // A palette change keeps following the system.
      await page.evaluate(() => window.__fake.emit('menu:settings'));
      await page.getByRole('button', { name: '绿色' }).click();
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      assert.equal((await look()).accent, '#62c48f');
      await shot('preferences-dark-green');
      // Choosing a fixed mode stops following.
      await page.getByRole('group', { name: '显示模式' }).getByRole('button', { name: '浅色' }).click();
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.equal((await look()).theme, 'light');

      const sets = await page.evaluate(() => {
        const root = document.documentElement;
        const out = {};
        for (const theme of ['light', 'dark']) {
          for (const palette of ['pink', 'blue', 'green', 'red', 'yellow', 'system', null]) {
            root.dataset.theme = theme;
            if (palette) root.dataset.palette = palette;
            else root.removeAttribute('data-palette');
            const css = getComputedStyle(root);
            out[`${theme}/${palette ?? 'none'}`] = ['--accent', '--warm', '--danger', '--bg'].map((v) => css.getPropertyValue(v).trim());
          }
        }
        return out;
      });
      const accents = { light: ['#c62f6b', '#2f6bc6', '#2f8a5b', '#c63a3a', '#c6902f', '#5b6578'], dark: ['#f07ba6', '#6ea8f0', '#62c48f', '#ef7b7b', '#e0b45b', '#9aa5b8'] };
      for (const theme of ['light', 'dark']) {
        ['pink', 'blue', 'green', 'red', 'yellow', 'system'].forEach((palette, i) => {
          const [accent, warm, danger] = sets[`${theme}/${palette}`];
          assert.equal(accent, accents[theme][i], `${theme}/${palette} accent`);
          assert.deepEqual([warm, danger], theme === 'light' ? ['#9a5a2e', '#bc3a55'] : ['#e0a468', '#ef8b9b']);
        });
        assert.deepEqual(sets[`${theme}/none`], sets[`${theme}/pink`], `${theme} without a palette is pink`);
      }
    },
  },
  {
    name: 'a job runs with live progress, then the compare view shows before and after',
    async run(open) {
      const { page, shot } = await open({ config: { replies: { settings_get: { options: { output: { dir: '/home/ada/Pictures/Kestrova' } }, preferences: { checkUpdateOnLaunch: false } } } } });
      await addPhotos(page, photos);
      await page.getByRole('button', { name: '开始压缩' }).click();
      const { jobId, files } = await page.evaluate(() => window.__fake.callsOf('job_start')[0].args);
      assert.equal(files.length, 4);
      const results = files.map((file, i) => ({
        id: file.id, path: file.path, ok: i !== 3, status: ['done', 'done', 'size-missed', 'error'][i], message: i === 3 ? '无法解码图片' : i === 2 ? '已是目标附近的最小结果' : '',
        outputPath: i === 3 ? '' : file.path.replace('/photos/', '/home/ada/Pictures/Kestrova/'), inputSize: file.size,
        outputSize: i === 3 ? 0 : Math.round(file.size * [0.32, 0.55, 0.9][i]), width: i === 0 ? 1920 : 4000, height: i === 0 ? 1440 : 3000,
        sourceWidth: 4000, sourceHeight: 3000, format: 'jpeg', quality: 78, durationMs: 40,
      }));
      await page.evaluate(({ jobId, files, results }) => {
        window.__fake.emit('job:file-start', { jobId, id: files[0].id });
        window.__fake.emit('job:file-done', { jobId, result: results[0] });
        window.__fake.emit('job:file-start', { jobId, id: files[1].id });
      }, { jobId, files, results });
      await page.getByText('处理中 1/4').waitFor();
      await shot('job-running');
      await page.evaluate(({ jobId, results }) => window.__fake.emit('job:finished', { jobId, results, durationMs: 160 }), { jobId, results });
      await page.getByText('完成 · 1 个失败').waitFor();
      assert.match(await page.getByRole('status').textContent(), /^完成 3 张，1 张失败，共 /);
      await shot('job-finished');
      await page.locator('.row').first().click();
      const dialog = page.getByRole('dialog', { name: '对比预览' });
      await dialog.getByRole('img', { name: '压缩后' }).waitFor();
      await shot('compare');
      await page.keyboard.press('Escape');
      assert.equal(await dialog.count(), 0);
      await page.locator('.theme-btn').click();
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      await shot('job-finished-dark');
    },
  },
  {
    name: 'with reduced motion, dialogs and the toast appear without animation',
    async run(open) {
      const { page, shot } = await open({ reducedMotion: 'reduce' });
      await page.getByRole('button', { name: '恢复默认' }).click();
      await page.evaluate(() => window.__fake.emit('menu:about'));
      const durations = await page.evaluate(() =>
        ['.toast', '.about-dialog', '.dialog-backdrop'].map((selector) => parseFloat(getComputedStyle(document.querySelector(selector)).animationDuration)),
      );
      durations.forEach((seconds) => assert.ok(seconds < 0.001, `animation lasts ${seconds}s`));
      await shot('about');
    },
  },
];
