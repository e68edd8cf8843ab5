import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { accessTests } from './access-cases.mjs';
import { comparePictures, decodePng } from './png.mjs';
import { until } from './poll.mjs';

const renderProbe = readFileSync(new URL('./render-probe.js', import.meta.url), 'utf8');

const px = (value) => Math.round(parseFloat(value));

export async function addPhotos(page, paths) {
  await page.evaluate((list) => window.__fake.emit('app:open-paths', list), paths);
  await page.waitForSelector('.row');
}

export const photos = ['/photos/harbour.jpg', '/photos/lantern.png', '/photos/tea-house.webp', '/photos/kite.avif', '/photos/notes.txt'];

// A whole shoot: the fake inspection answers `1700000000000-{index}-{name}` as each file's id.
const SHOOT = 5000;
const shootName = (i) => `img-${String(i).padStart(5, '0')}.jpg`;
export const shoot = Array.from({ length: SHOOT }, (_, i) => `/photos/shoot/${shootName(i)}`);
const shootId = (i) => `1700000000000-${i}-${shootName(i)}`;
// Rows in view (about ten), the rows kept around them, a screenful at each end and the focused ones.
const MOST_ROWS = 56;

/** Adds the shoot by a drop, which leaves the list at its top, and waits until it is listed. */
export async function dropShoot(page) {
  await page.evaluate((paths) => window.__fake.drag({ type: 'drop', paths }), shoot);
  await page.waitForFunction((n) => document.querySelector('.list-count strong')?.textContent === String(n), SHOOT);
}

export const frames = (page, n = 2) =>
  page.evaluate((n) => new Promise((done) => {
    const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  }), n);

async function scrollList(page, top) {
  await page.evaluate((top) => { document.querySelector('.table-body').scrollTop = top; }, top);
  await frames(page);
}

/** The rows in the page and those that show in the list's body, with where they stand. */
const listState = (page) =>
  page.evaluate(() => {
    const body = document.querySelector('.table-body');
    const box = body.getBoundingClientRect();
    const rows = [...body.querySelectorAll('.row')];
    const shown = rows
      .map((row) => ({ row, rect: row.getBoundingClientRect() }))
      .filter(({ rect }) => rect.bottom > box.top + 1 && rect.top < box.bottom - 1)
      .sort((a, b) => a.rect.top - b.rect.top)
      .map(({ row, rect }) => ({ name: row.querySelector('.file-name').textContent, top: Math.round(rect.top - box.top + body.scrollTop), height: Math.round(rect.height) }));
    return { rendered: rows.length, scrollTop: body.scrollTop, scrollHeight: body.scrollHeight, clientHeight: body.clientHeight, shown };
  });

/** Every visible row is the entry of its place, in list order, and together they fill the view. */
function assertShownInOrder(state) {
  assert.ok(state.shown.length > 0, 'rows show');
  for (const row of state.shown) {
    const index = Number(row.name.slice(4, 9));
    assert.equal(row.top, index * 64, `${row.name} stands at its place`);
    assert.equal(row.height, 64);
  }
  const first = state.shown[0];
  const last = state.shown[state.shown.length - 1];
  assert.ok(first.top <= state.scrollTop, 'the view starts inside a row');
  assert.ok(last.top + 64 >= Math.min(state.scrollHeight, state.scrollTop + state.clientHeight), 'the view ends inside a row');
  assert.equal(state.shown.length, new Set(state.shown.map((row) => row.name)).size);
  for (let i = 1; i < state.shown.length; i += 1) assert.equal(state.shown[i].top - state.shown[i - 1].top, 64, 'rows follow each other');
}

export async function finishedJob(page, results) {
  await page.getByRole('button', { name: '开始压缩' }).click();
  const { jobId, files } = await page.evaluate(() => window.__fake.callsOf('job_start').at(-1).args);
  const list = results(files);
  await page.evaluate(({ jobId, list }) => window.__fake.emit('job:finished', { jobId, results: list, durationMs: 10 }), { jobId, list });
  await page.getByRole('button', { name: '重新压缩' }).waitFor();
  return list;
}

export const doneResult = (file, extra = {}) => ({
  id: file.id, path: file.path, ok: true, status: 'done', message: '', outputPath: file.path.replace('/photos/', '/out/'),
  inputSize: file.size, outputSize: Math.round(file.size * 0.3), width: 1920, height: 1440, sourceWidth: 4000, sourceHeight: 3000,
  format: 'jpeg', quality: 78, durationMs: 40, ...extra,
});

export const withOutput = { replies: { settings_get: { options: { output: { dir: '/home/ada/Pictures/Kestrova' } }, preferences: { checkUpdateOnLaunch: false } } } };

// Inspection as the core answers it: images alone, one record per image path; other files give
// nothing. Installed in the page, since the page's configuration travels as JSON.
const answerImagesOnly = (page) =>
  page.evaluate(() => {
    window.__fake.replies.files_inspect = (args) =>
      args.paths
        .filter((path) => /\.(jpe?g|png|webp)$/i.test(path))
        .map((path, index) => {
          const name = path.split('/').pop();
          return { id: `1700000000000-${index}-${path}`, path, rootDir: '/photos', name, dir: '/photos', size: 2400000, width: 4000, height: 3000, format: 'jpeg', supported: true, error: '', pages: 1, hasAlpha: false };
        });
  });

export const tests = [
  {
    name: 'paths from outside: case twins are two files on Linux, one on macOS; files left out are named',
    async run(open) {
      const listed = (page) => page.$$eval('.row .file-name', (cells) => cells.map((cell) => cell.textContent));
      const linux = await open(withOutput);
      await answerImagesOnly(linux.page);
      await addPhotos(linux.page, ['/photos/Harbour.jpg', '/photos/harbour.jpg']);
      await linux.page.getByText('已加入 2 张图片').waitFor();
      assert.deepEqual(await listed(linux.page), ['Harbour.jpg', 'harbour.jpg']);
      // The same two files again under other spellings, with a file that is not an image.
      await linux.page.evaluate(() => window.__fake.emit('app:open-paths', ['/photos/./harbour.jpg', '/photos//Harbour.jpg', '/photos/scan.dib']));
      await linux.page.getByText('这些图片已经在列表中；未加入：scan.dib').waitFor();
      assert.deepEqual(await listed(linux.page), ['Harbour.jpg', 'harbour.jpg']);
      await linux.shot('outside-case-twins');
      await linux.context.close();

      const mac = await open({ config: { replies: { ...withOutput.replies, app_info: { version: '1.0.6', platform: 'darwin', arch: 'arm64', pictures: '/Users/ada/Pictures', documents: '/Users/ada/Documents', cpus: 8 } } } });
      await answerImagesOnly(mac.page);
      // The page knows the platform once its start-up answers are in (the stored output folder shows).
      await mac.page.waitForFunction(() => document.querySelector('.dir-text')?.textContent === '/home/ada/Pictures/Kestrova');
      await addPhotos(mac.page, ['/photos/Harbour.jpg', '/photos/harbour.jpg']);
      await mac.page.getByText('已加入 1 张，1 张已在列表中').waitFor();
      assert.deepEqual(await listed(mac.page), ['Harbour.jpg']);
      await mac.context.close();
    },
  },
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
    name: 'the resting panels\' pre-drawn shadow looks like their box shadow, in every colour set it is switched to',
    async run(open) {
      const { page } = await open();
      // The panel with the room around it where its shadow falls, drawn with the picture, with the
      // style sheet's own blurred shadow, and with no shadow at all. The shadows are faint (a few
      // levels at most in places), so the picture is held to a small share of the shadow itself.
      const alike = async (selector, what) => {
        const clip = await page.evaluate((selector) => {
          const box = document.querySelector(selector).getBoundingClientRect();
          const main = document.querySelector('.main').getBoundingClientRect();
          const left = Math.max(main.left, box.left - 40);
          const top = Math.max(main.top, box.top - 40);
          return { x: left, y: top, width: Math.min(main.right, box.right + 40) - left, height: Math.min(main.bottom, box.bottom + 40) - top };
        }, selector);
        const picture = async (shadow) => {
          await page.evaluate((shadow) => {
            const root = document.documentElement;
            root.toggleAttribute('data-resting-shadow', shadow !== 'blurred');
            root.classList.toggle('no-shadow-probe', shadow === 'none');
          }, shadow);
          return decodePng(await page.screenshot({ clip, animations: 'disabled' }));
        };
        assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-resting-shadow')), true, `${what}: the picture is shown`);
        // A new picture is decoded before it is drawn, which on a busy machine can take a while
        // after the colours changed: the three are taken again until the page shows the new one.
        await until(async () => {
          const [drawn, blurred, none] = [await picture('drawn'), await picture('blurred'), await picture('none')];
          await picture('drawn');
          const error = comparePictures(drawn, blurred);
          const shadow = comparePictures(none, blurred);
          assert.ok(shadow.differing > 1000, `${what}: the shadow shows (${shadow.differing} pixels)`);
          assert.ok(error.total <= 0.1 * shadow.total, `${what}: the picture is off by ${error.total} levels in all, the shadow is ${shadow.total}`);
        });
      };
      await page.addStyleTag({ content: '.no-shadow-probe .table::before, .no-shadow-probe .dropzone::before { display: none; }' });
      await alike('.dropzone', 'drop zone, light');
      await addPhotos(page, photos.slice(0, 2));
      await alike('.table', 'table, light');
      const light = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--table-shadow'));
      await page.locator('.theme-btn').click();
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      await alike('.table', 'table, dark');
      await page.evaluate(() => window.__fake.emit('menu:settings'));
      await page.getByRole('button', { name: '绿色' }).click();
      await page.keyboard.press('Escape');
      await page.locator('.settings-dialog, .dialog-backdrop').first().waitFor({ state: 'detached' }).catch(() => {});
      await alike('.table', 'table, dark green');
      const dark = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--table-shadow'));
      assert.notEqual(dark, light, 'the picture is drawn again for the new colours');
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
    name: 'a list of 5,000 keeps only the rows near the view in the page while it scrolls, in order and at their places',
    async run(open) {
      const { page, shot } = await open();
      // From outside: the list ends up scrolled to its end, the last row in view.
      await page.evaluate((paths) => window.__fake.emit('app:open-paths', paths), shoot);
      await page.waitForFunction((n) => document.querySelector('.list-count strong')?.textContent === String(n), SHOOT);
      await frames(page);
      let state = await listState(page);
      assert.equal(state.scrollHeight, SHOOT * 64, 'the body scrolls as if every row were there');
      assert.equal(state.scrollTop + state.clientHeight, state.scrollHeight, 'scrolled to the end');
      assert.equal(state.shown.at(-1).name, shootName(SHOOT - 1));
      assertShownInOrder(state);
      assert.ok(state.rendered <= MOST_ROWS, `${state.rendered} rows in the page`);
      await shot('list-5000-end');

      const pageStep = state.clientHeight;
      const stops = [0, 17, 64 * 1234 + 30, 64 * 4990, 64 * 2500];
      for (let i = 1; i <= 12; i += 1) stops.push(64 * 2500 + i * pageStep);
      for (const top of stops) {
        await scrollList(page, top);
        state = await listState(page);
        assert.ok(state.rendered <= MOST_ROWS, `${state.rendered} rows in the page at ${top}`);
        assertShownInOrder(state);
      }
      assert.equal(await page.locator('.row').first().getAttribute('data-id'), shootId(0), 'the first row stays, for Tab into the list');

      // A jump to either end finds its rows in the page already: it shows no row made for it.
      for (const top of [64 * SHOOT, 0]) {
        await page.evaluate(() => document.querySelectorAll('.row').forEach((row) => (row.dataset.before = '1')));
        await scrollList(page, top);
        const made = await page.evaluate(() => {
          const body = document.querySelector('.table-body').getBoundingClientRect();
          return [...document.querySelectorAll('.row')].filter((row) => !row.dataset.before && row.getBoundingClientRect().top < body.bottom && row.getBoundingClientRect().bottom > body.top).length;
        });
        assert.equal(made, 0, `rows made for the jump to ${top}`);
        assertShownInOrder(await listState(page));
        await scrollList(page, 64 * 2500);
      }

      // The focused row stays when the list scrolls away from it, and Tab goes on from it to the
      // next row in list order; Shift+Tab comes back.
      await scrollList(page, 64 * 2505);
      await page.evaluate((id) => document.querySelector(`.row[data-id="${id}"]`).focus(), shootId(2510));
      await scrollList(page, 64 * 4000);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), shootId(2510));
      for (let i = 0; i < 4; i += 1) await page.keyboard.press('Tab');
      await frames(page);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), shootId(2511));
      state = await listState(page);
      assert.ok(state.shown.some((row) => row.name === shootName(2511)), 'the row Tab reached is scrolled into view');
      assert.ok(state.rendered <= MOST_ROWS);
      for (let i = 0; i < 4; i += 1) await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), shootId(2510));
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: '对比预览' }).waitFor();
      assert.match(await page.getByRole('dialog', { name: '对比预览' }).textContent(), new RegExp(shootName(2510)));
    },
  },
  {
    name: 'a burst of 200 file events renders only the rows whose entries changed, in a few commits',
    async run(open) {
      const { page } = await open({ config: withOutput, init: [renderProbe] });
      await dropShoot(page);
      await page.getByRole('button', { name: '开始压缩' }).click();
      const { jobId, files } = await page.evaluate(() => window.__fake.callsOf('job_start').at(-1).args);
      assert.equal(files.length, SHOOT);
      await frames(page, 3);
      // Five rows in view and 195 far below it. Each result arrives in a task of its own, as the
      // shell's do, each task posting the next: a render that React schedules in between would run
      // before the next result.
      const changed = [0, 2, 4, 6, 8, ...Array.from({ length: 195 }, (_, i) => 1000 + i)];
      const results = changed.map((i) => doneResult(files[i], { ok: i % 7 !== 0, status: i % 7 ? 'done' : 'error', message: i % 7 ? '' : '无法解码', outputSize: i % 7 ? 9000 : 0 }));
      await page.evaluate(() => window.__renders.reset());
      // The frames drawn while the results come, to which the commits are compared.
      const framesDuring = await page.evaluate(({ jobId, results }) => new Promise((done) => {
        let frames = 0;
        let counting = true;
        const count = () => {
          if (!counting) return;
          frames += 1;
          requestAnimationFrame(count);
        };
        requestAnimationFrame(count);
        const channel = new MessageChannel();
        let next = 0;
        channel.port1.onmessage = () => {
          const result = results[next];
          window.__fake.emit('job:file-start', { jobId, id: result.id });
          window.__fake.emit('job:file-done', { jobId, result });
          next += 1;
          if (next < results.length) channel.port2.postMessage(0);
          else requestAnimationFrame(() => requestAnimationFrame(() => { counting = false; done(frames); }));
        };
        channel.port2.postMessage(0);
      }), { jobId, results });
      const failed = results.filter((result) => !result.ok).length;
      assert.equal(await page.locator('.progress-text').textContent(), `处理中 200/${SHOOT} · ${failed} 个失败`);
      const pills = await page.locator('.row .pill').evaluateAll((els) => els.slice(0, 9).map((el) => el.textContent));
      assert.deepEqual(pills, ['失败', '等待', '完成', '等待', '完成', '等待', '完成', '等待', '完成']);

      const { commits, rows } = await page.evaluate(() => ({ commits: window.__renders.commits, rows: [...window.__renders.rows] }));
      const changedIds = new Set(results.map((result) => result.id));
      const unrelated = rows.filter(([id]) => !changedIds.has(id));
      assert.deepEqual(unrelated, [], 'rows whose entries did not change were not rendered');
      assert.ok(rows.some(([id]) => id === shootId(0)), 'a changed row in view was rendered');
      // One update per frame: a busy machine draws more frames during the burst, never more commits.
      assert.ok(commits <= framesDuring + 2, `${commits} commits for 400 events in ${framesDuring} frames`);
    },
  },
  {
    name: 'thumbnail requests of rows scrolled away before they started are never sent; rows coming back ask again',
    async run(open) {
      const { page } = await open();
      await page.evaluate(() => {
        window.__previews = [];
        window.__fake.replies.files_preview = (args) => new Promise((answer) => window.__previews.push({ path: args.path, answer }));
      });
      await dropShoot(page);
      const asked = () => page.evaluate(() => window.__previews.map((p) => p.path.split('/').pop()));
      // Answers every request still open, and comes back once the page has taken the answers in
      // (they settle before the next task) along with any request they let start.
      const answerAll = () =>
        page.evaluate(() => {
          for (const p of window.__previews.filter((p) => !p.answered)) {
            p.answered = true;
            p.answer(`data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>`);
          }
          return new Promise((next) => setTimeout(next, 0));
        });
      const unanswered = () => page.evaluate(() => window.__previews.filter((p) => !p.answered).length);
      const spinners = () => page.locator('.thumb-spinner').count();
      await page.waitForFunction(() => window.__previews.length === 3);
      await frames(page, 4);
      const inView = (await listState(page)).shown.map((row) => row.name);
      assert.ok(inView.length >= 8, `${inView.length} rows in view`);
      assert.deepEqual(await asked(), inView.slice(0, 3), 'three requests at once');

      // The rows below the first three were waiting for a request; they leave the view, and the
      // list goes on moving (a step at every frame) until the test lets it rest. The check does
      // not count on a few round trips fitting inside the time the list is taken to be moving.
      const far = 64 * 2500 + 8;
      await page.evaluate((top) => {
        const body = document.querySelector('.table-body');
        let step = 0;
        window.__moving = true;
        const move = () => {
          if (!window.__moving) return;
          body.scrollTop = top + (step % 2);
          step += 1;
          requestAnimationFrame(move);
        };
        move();
      }, far);
      await until(async () => assert.equal((await listState(page)).shown[0]?.name, shootName(2500)));
      // While the list moves no request starts, not even when those under way end, and no
      // spinner turns; once it rests, the rows in view ask and show that they wait.
      await answerAll();
      assert.equal((await asked()).length, 3, 'no request while the list moves');
      assert.equal(await spinners(), 0, 'no spinner while the list moves');
      await page.evaluate((top) => {
        window.__moving = false;
        document.querySelector('.table-body').scrollTop = top;
      }, far);
      await page.waitForFunction(() => window.__previews.length > 3);
      await until(async () => assert.ok((await spinners()) >= 3, 'spinners once the list rests'));
      const farView = (await listState(page)).shown.map((row) => row.name);
      // Served round by round until nothing is left to ask for.
      await until(async () => {
        await answerAll();
        assert.equal(await unanswered(), 0, 'requests still open');
        const sent = await asked();
        assert.deepEqual(farView.filter((name) => !sent.includes(name)), [], 'rows in view not served yet');
      });
      const sent = await asked();
      const left = inView.slice(3);
      assert.deepEqual(sent.filter((name) => left.includes(name)), [], 'no request for rows that left before theirs started');
      assert.deepEqual(sent.slice(3).sort(), [...farView].sort(), 'the rows in view were served next');

      // Back at the top, the rows that lost their place in the queue ask again and get their pictures.
      await scrollList(page, 0);
      await until(async () => {
        await answerAll();
        const pictures = await page.locator('.row').evaluateAll((rows) => rows.slice(0, 8).map((row) => !!row.querySelector('.thumb img')));
        assert.deepEqual(pictures, Array(8).fill(true));
      });
      const again = await asked();
      assert.deepEqual(again.filter((name) => left.includes(name)).sort(), [...left].sort());
      assert.equal(again.length, new Set(again).size, 'no path was asked for twice');
    },
  },
  {
    name: 'the file table fits its box at every window width: no side scroll, every column in reach, the head over its columns',
    async run(open) {
      for (const width of [1040, 1220, 1221, 1280, 1303, 1320, 1600]) {
        const { page, context, shot } = await open({ width, config: withOutput });
        // Enough rows for the body's scroll bar to take its part of the width.
        await addPhotos(page, ['/photos/a-rather-long-file-name-from-the-camera-roll-of-the-summer-trip.jpg', ...photos.slice(0, 4), ...shoot.slice(0, 25)]);
        await finishedJob(page, (files) => files.map((file) => doneResult(file, { width: file.path.endsWith('.jpg') ? 1920 : 4000, height: file.path.endsWith('.jpg') ? 1440 : 3000 })));
        const fit = await page.evaluate(() => {
          const body = document.querySelector('.table-body');
          if (body.offsetWidth - body.clientWidth < 8) throw new Error('the list shows no scroll bar');
          const right = body.getBoundingClientRect().left + body.clientLeft + body.clientWidth;
          const row = document.querySelector('.row');
          const lefts = (el) => [...el.children].map((cell) => Math.round(cell.getBoundingClientRect().left));
          const dims = row.querySelector('.cell-dims');
          return {
            scrollWidth: body.scrollWidth,
            clientWidth: body.clientWidth,
            overflowing: [...document.querySelectorAll('.row .cell, .row button')].filter((el) => el.getBoundingClientRect().right > right + 0.5).length,
            head: lefts(document.querySelector('.table-head')),
            row: lefts(row),
            dimsTitle: dims.title,
            dimsText: dims.textContent,
          };
        });
        assert.ok(fit.scrollWidth <= fit.clientWidth, `at ${width}: the body is ${fit.scrollWidth} wide in a box of ${fit.clientWidth}`);
        assert.equal(fit.overflowing, 0, `at ${width}: cells or buttons cut at the right`);
        fit.head.forEach((left, i) => assert.ok(Math.abs(left - fit.row[i]) <= 1, `at ${width}: head cell ${i} at ${left}, its column at ${fit.row[i]}`));
        // The size cell may be cut; its whole text is there on hover.
        assert.equal(fit.dimsText, '4000×3000 → 1920×1440');
        assert.equal(fit.dimsTitle, fit.dimsText);
        if ([1221, 1280, 1303].includes(width)) await shot(`table-fit-${width}`);
        await context.close();
      }
    },
  },
  {
    name: 'a toast lets clicks through to the list toolbar beneath it',
    async run(open) {
      for (const width of [1221, 1280, 1303]) {
        const { page, context } = await open({ width, config: { replies: { ...withOutput.replies, dialog_pick_images: [], dialog_pick_folder: [], dialog_confirm: 1 } } });
        await addPhotos(page, photos.slice(0, 2));
        await page.evaluate((paths) => window.__fake.emit('app:open-paths', paths), photos);
        await page.getByText('已加入 3 张，2 张已在列表中').waitFor();
        const toast = await page.locator('.toast').boundingBox();
        const commands = { 图片: 'dialog_pick_images', 文件夹: 'dialog_pick_folder', 清空: 'dialog_confirm' };
        let beneath = 0;
        for (const [label, command] of Object.entries(commands)) {
          const box = await page.getByRole('button', { name: label, exact: true }).boundingBox();
          const x = box.x + box.width / 2;
          const y = box.y + box.height / 2;
          if (x < toast.x || x > toast.x + toast.width || y < toast.y || y > toast.y + toast.height) continue;
          beneath += 1;
          await page.mouse.click(x, y);
          await page.waitForFunction((cmd) => window.__fake.callsOf(cmd).length === 1, command, { timeout: 5000 });
        }
        assert.ok(beneath > 0, `at ${width}: a toolbar button lies under the toast`);
        assert.equal(await page.locator('.toast').count(), 1, 'the toast is still shown');
        await context.close();
      }
    },
  },
  {
    name: 'with reduced motion, dialogs and the toast appear without animation',
    async run(open) {
      const { page, shot } = await open({ reducedMotion: 'reduce' });
      await page.getByRole('button', { name: '恢复默认' }).click();
      await page.evaluate(() => window.__fake.emit('menu:about'));
      await page.getByRole('status').waitFor();
      await page.getByRole('dialog', { name: '关于 Kestrova' }).waitFor();
      const durations = await page.evaluate(() =>
        ['.toast', '.about-dialog', '.dialog-backdrop'].map((selector) => parseFloat(getComputedStyle(document.querySelector(selector)).animationDuration)),
      );
      durations.forEach((seconds) => assert.ok(seconds < 0.001, `animation lasts ${seconds}s`));
      await shot('about');
    },
  },
];

// Keyboard, focus and zoom cases live in a file of their own.
tests.push(...accessTests);
