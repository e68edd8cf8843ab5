// The page driven by keyboard and zoomed in: Escape, focus in dialogs, visible focus, the drop
// zone's keys and its reading state, the table at every zoom step, thumbnails of removed rows.
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { addPhotos, doneResult, dropShoot, finishedJob, frames, photos, shoot, withOutput } from './cases.mjs';

/** The zoom factors the menu offers: 1.0 times 1.1 per step, up to 3.0. */
const zoomSteps = (() => {
  const steps = [1];
  while (steps.at(-1) * 1.1 < 3) steps.push(steps.at(-1) * 1.1);
  steps.push(3);
  return steps;
})();

const active = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return {
      inDialog: element?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? null,
      label: element?.getAttribute('aria-label') || element?.textContent?.trim() || element?.tagName,
      rowId: element?.dataset?.id ?? element?.closest?.('.row')?.dataset.id ?? null,
      className: element?.className ?? '',
    };
  });

/**
 * Shift+Tab as WebKitGTK delivers a real one (the keyboard's ISO_Left_Tab): key "Unidentified",
 * code "Tab", key code 9, with Shift, sent through the browser's own input so that its default
 * action applies too. Returns the key the page saw.
 */
async function webkitShiftTab(page) {
  await page.evaluate(() => {
    window.__lastKey = null;
    window.addEventListener('keydown', (event) => (window.__lastKey = event.key), { capture: true, once: true });
  });
  const cdp = await page.context().newCDPSession(page);
  for (const type of ['rawKeyDown', 'keyUp']) {
    await cdp.send('Input.dispatchKeyEvent', { type, modifiers: 8, key: 'Unidentified', code: 'Tab', windowsVirtualKeyCode: 9, nativeVirtualKeyCode: 23 });
  }
  await cdp.detach();
  return page.evaluate(() => window.__lastKey);
}

const colourSets = ['light', 'dark'].flatMap((theme) => ['pink', 'blue', 'green', 'red', 'yellow', 'system'].map((palette) => ({ theme, palette })));

// Relative luminance and contrast ratio of two CSS colours as the page computes them.
const CONTRAST = `
  const channel = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  const rgb = (css) => { const probe = document.createElement('i'); probe.style.color = css; document.body.append(probe);
    const parts = getComputedStyle(probe).color.match(/[\\d.]+/g).map(Number); probe.remove(); return parts; };
  const luminance = (css) => { const [r, g, b] = rgb(css); return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b); };
  window.__contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
`;

export const accessTests = [
  {
    name: 'Escape closes the dialogs while the focus is on a row\'s check box or its eye button',
    async run(open) {
      const { page } = await open({ config: withOutput });
      await addPhotos(page, photos);
      // Ctrl+, from a row's check box: the settings open; the focus is put back on the box.
      const box = page.locator('.row').first().locator('input[type="checkbox"]');
      await box.focus();
      await page.evaluate(() => window.__fake.emit('menu:settings'));
      await page.getByRole('dialog', { name: '设置' }).waitFor();
      await box.focus();
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 0, 'Escape from the check box closes the settings');

      // The eye button opens the compare view; with the focus on that button, Escape closes it.
      const eye = page.locator('.row').first().getByRole('button', { name: '预览对比' });
      await eye.click();
      await page.getByRole('dialog', { name: '对比预览' }).waitFor();
      await eye.focus();
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 0, 'Escape from the eye button closes the compare view');

      // One press closes every dialog that is open, wherever the focus is.
      await page.evaluate(() => window.__fake.emit('menu:about'));
      await page.evaluate(() => window.__fake.emit('menu:settings'));
      await page.getByRole('dialog', { name: '设置' }).waitFor();
      await page.locator('.row').nth(1).locator('.cell-actions button').last().focus();
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 0);
    },
  },
  {
    name: 'a dialog takes the focus, Tab and Shift+Tab stay inside it, and the focus goes back to its opener',
    async run(open) {
      const { page } = await open({ config: withOutput });
      await addPhotos(page, photos);
      const firstRow = await page.locator('.row').first().getAttribute('data-id');
      await page.locator('.row').first().focus();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: '对比预览' }).waitFor();
      assert.equal((await active(page)).inDialog, '对比预览', 'the compare view takes the focus');
      const seen = new Set();
      for (const key of [...Array(10).fill('Tab'), ...Array(10).fill('Shift+Tab')]) {
        await page.keyboard.press(key);
        const now = await active(page);
        assert.equal(now.inDialog, '对比预览', `${key} stays in the dialog (at ${now.label})`);
        seen.add(now.label);
      }
      assert.ok(seen.size >= 2, `Tab goes round the dialog's controls (${[...seen]})`);
      // A click on the dialog's text leaves the focus nowhere in particular; Tab comes back inside.
      await page.getByRole('dialog', { name: '对比预览' }).getByText('原图', { exact: true }).click();
      await page.keyboard.press('Tab');
      assert.equal((await active(page)).inDialog, '对比预览');
      await page.keyboard.press('Escape');
      assert.equal((await active(page)).rowId, firstRow, 'the focus is back on the row that opened it');

      // The settings, opened from the panel's button by keyboard: Tab goes round them, and
      // Shift+Tab as WebKitGTK delivers it from a real keyboard comes back the same way.
      const opener = page.locator('.settings').getByRole('button', { name: '设置' });
      await opener.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: '设置' }).waitFor();
      const forwards = [];
      for (let i = 0; i < 12; i += 1) {
        forwards.push(await active(page));
        await page.keyboard.press('Tab');
        assert.equal((await active(page)).inDialog, '设置');
      }
      const backwards = [];
      for (let i = 0; i < 12; i += 1) {
        assert.equal(await webkitShiftTab(page), 'Unidentified', 'the key as WebKitGTK names it');
        backwards.push(await active(page));
        assert.equal(backwards.at(-1).inDialog, '设置', `Shift+Tab stays in the dialog (at ${backwards.at(-1).label})`);
      }
      assert.deepEqual(backwards.map((at) => at.label), forwards.reverse().map((at) => at.label), 'Shift+Tab walks back the way Tab came');
      // Nothing behind the open dialog takes the focus or a key: Return does not start a job.
      await page.locator('.btn-start').evaluate((button) => button.focus());
      assert.equal((await active(page)).inDialog, '设置', 'the page behind takes no focus');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => window.__fake.callsOf('job_start').length), 0, 'Return behind the dialog starts no job');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.settings') !== null && document.activeElement.textContent.includes('设置')), true, 'back on 设置');

      await page.evaluate(() => window.__fake.emit('menu:about'));
      await page.getByRole('dialog', { name: '关于 Kestrova' }).waitFor();
      assert.equal((await active(page)).inDialog, '关于 Kestrova');
      await page.getByRole('dialog', { name: '关于 Kestrova' }).getByRole('button', { name: '检查更新' }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: '当前已是最新版本' }).waitFor();
      await page.keyboard.press('Tab');
      assert.equal((await active(page)).inDialog, '当前已是最新版本', 'the notice on top holds the keyboard');
    },
  },
  {
    name: 'after a chain of dialogs, or several closed by one Escape, the focus is on the first one\'s opener or on the list area, where Space and Return do nothing',
    async run(open) {
      const panel = (page, name) => page.locator('.settings-foot').getByRole('button', { name, exact: true });
      const eye = (page) => page.locator('.row').first().getByRole('button', { name: '预览对比' });
      const menu = (page, event) => page.evaluate((name) => window.__fake.emit(name), event);
      const press = async (page, button) => {
        await button.focus();
        await page.keyboard.press('Enter');
      };
      const shown = (page, name) => page.getByRole('dialog', { name }).waitFor();
      // The update check waits for the test, so that its buttons are seen disabled while it
      // runs (the focused one gives up the focus), as on a slow network.
      const answers = {
        latest: { ok: true, hasUpdate: false, message: '', versionName: '1.0.6' },
        failed: { ok: false, hasUpdate: false, message: '' },
        offer: { ok: true, hasUpdate: true, editionName: '1.1.0', describe: '', editionForce: false, versionName: '1.0.6' },
      };
      const answerCheck = async (page, answer) => {
        await page.waitForFunction(() => document.querySelector('.settings-foot .link-btn:disabled'));
        await page.evaluate((reply) => window.__answerCheck(reply), answer);
      };
      const aboutThenCheck = async (page, answer) => {
        await shown(page, '关于 Kestrova');
        await press(page, page.getByRole('dialog', { name: '关于 Kestrova' }).getByRole('button', { name: '检查更新' }));
        await answerCheck(page, answers[answer]);
      };
      const closeNotice = {
        Escape: (page) => page.keyboard.press('Escape'),
        '知道了 by Return': (page) => press(page, page.getByRole('button', { name: '知道了' })),
        '知道了 by a click': (page) => page.getByRole('button', { name: '知道了' }).click(),
      };
      // `back`: the control the focus must be on afterwards; none: the list area (`main`).
      const rows = [
        {
          road: 'the panel\'s 检查更新, disabled while it checks → notice → Escape',
          async steps(page) {
            await press(page, panel(page, '检查更新'));
            await answerCheck(page, answers.failed);
            await shown(page, '检查更新失败');
            await closeNotice.Escape(page);
          },
          back: (page) => panel(page, '检查更新'),
        },
        ...['Escape', '知道了 by Return'].map((closer) => ({
          road: `the panel's 关于 → its 检查更新 → notice → ${closer}`,
          async steps(page) {
            await press(page, panel(page, '关于 Kestrova'));
            await aboutThenCheck(page, 'latest');
            await shown(page, '当前已是最新版本');
            await closeNotice[closer](page);
          },
          back: (page) => panel(page, '关于 Kestrova'),
        })),
        {
          road: 'the panel\'s 关于 → its 检查更新 → the offer → 稍后',
          async steps(page) {
            await press(page, panel(page, '关于 Kestrova'));
            await aboutThenCheck(page, 'offer');
            await shown(page, '发现新版本');
            await page.getByRole('dialog', { name: '发现新版本' }).locator('.btn-ghost').click();
          },
          back: (page) => panel(page, '关于 Kestrova'),
        },
        ...['Escape', '知道了 by a click'].map((closer) => ({
          road: `the menu's 关于 with nothing focused → its 检查更新 → notice → ${closer}`,
          async steps(page) {
            await menu(page, 'menu:about');
            await aboutThenCheck(page, 'failed');
            await shown(page, '检查更新失败');
            await closeNotice[closer](page);
          },
        })),
        ...[
          ['Escape', true],
          ['知道了 by Return', false],
        ].map(([closer, empty]) => ({
          road: `the menu's 检查更新 with nothing focused${empty ? ', the list empty,' : ''} → notice → ${closer}`,
          empty,
          async steps(page) {
            await menu(page, 'menu:check-update');
            await answerCheck(page, answers.latest);
            await shown(page, '当前已是最新版本');
            await closeNotice[closer](page);
          },
        })),
        {
          road: 'the menu\'s 设置 with nothing focused, the menu\'s 关于 beneath it → one Escape',
          async steps(page) {
            await menu(page, 'menu:settings');
            await shown(page, '设置');
            await menu(page, 'menu:about');
            await shown(page, '关于 Kestrova');
            await page.keyboard.press('Escape');
          },
        },
        ...[
          ['设置 by the menu', (page) => menu(page, 'menu:settings'), '设置'],
          ['the menu\'s 检查更新 and its notice', (page) => menu(page, 'menu:check-update').then(() => answerCheck(page, answers.latest)), '当前已是最新版本'],
          ['the menu\'s 检查更新 and the offer', (page) => menu(page, 'menu:check-update').then(() => answerCheck(page, answers.offer)), '发现新版本'],
        ].map(([over, openOver, name]) => ({
          road: `the compare view from a row's eye button, ${over} over it → one Escape`,
          async steps(page) {
            await press(page, eye(page));
            await shown(page, '对比预览');
            await openOver(page);
            await shown(page, name);
            await page.keyboard.press('Escape');
          },
          back: eye,
        })),
        {
          road: 'the compare view from a row\'s eye button, 设置 by the menu over it from its second control → 完成, then Escape',
          async steps(page) {
            await press(page, eye(page));
            await shown(page, '对比预览');
            await page.keyboard.press('Tab');
            const second = await page.evaluate(() => document.activeElement.textContent.trim());
            await menu(page, 'menu:settings');
            await shown(page, '设置');
            await page.getByRole('button', { name: '完成' }).click();
            await page.getByRole('dialog', { name: '设置' }).waitFor({ state: 'detached' });
            // The compare view is still open: the focus is back on its control that opened 设置.
            const now = await page.evaluate(() => `${document.activeElement.closest('[role="dialog"]')?.getAttribute('aria-label')} ${document.activeElement.textContent.trim()}`);
            assert.equal(now, `对比预览 ${second}`, 'after 完成');
            await page.keyboard.press('Escape');
          },
          back: eye,
        },
      ];

      // What a stray key could change: the colours, a dialog, a selection, a request to the host.
      const state = (page) =>
        page.evaluate(() => ({
          theme: document.documentElement.dataset.theme,
          palette: document.documentElement.dataset.palette,
          dialogs: document.querySelectorAll('[role="dialog"]').length,
          selected: document.querySelectorAll('.row-selected').length,
          requests: window.__fake.calls.map((call) => call.cmd).filter((cmd) => cmd !== 'files_preview' && cmd !== 'settings_set'),
        }));
      const prepared = async (empty) => {
        const opened = await open({ config: withOutput });
        if (!empty) await addPhotos(opened.page, photos);
        await opened.page.evaluate(() => {
          window.__fake.replies.check_update = () => new Promise((answer) => (window.__answerCheck = answer));
        });
        return opened;
      };
      // Every road is tried; the ones that fail are named together. A road that starts with
      // nothing focused needs a page where nothing has had the focus yet; the others, which
      // start on a control of their own, share one page.
      const faults = [];
      let shared = null;
      for (const { road, empty = false, steps, back } of rows) {
        const fresh = !back;
        const { page, context, shot } = fresh ? await prepared(empty) : (shared ??= await prepared(false));
        await steps(page);
        await page.waitForFunction(() => document.querySelector('[role="dialog"]') === null);
        const focused = await page.evaluate(() => {
          const element = document.activeElement;
          return element === document.body ? 'the page body' : `${element.tagName} ${element.getAttribute('aria-label') || element.textContent.trim().slice(0, 30)}`;
        });
        if (back) {
          if (!(await back(page).evaluate((element) => element === document.activeElement))) faults.push(`${road}: the focus is on ${focused}, not on the opener`);
        } else if (!(await page.evaluate(() => document.activeElement?.matches('main')))) {
          faults.push(`${road}: the focus is on ${focused}, not on the list area`);
        } else {
          await shot(`focus-rest-${empty ? 'empty' : 'list'}`);
        }
        // Each key on its own: Space and Return on the theme button would undo each other.
        for (const key of back ? [] : ['Space', 'Enter']) {
          const before = await state(page);
          await page.keyboard.press(key);
          await frames(page);
          const after = await state(page);
          if (!isDeepStrictEqual(after, before)) faults.push(`${road}: ${key} changed the page: ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
        }
        if (fresh) await context.close();
      }
      assert.deepEqual(faults, [], faults.join('\n'));
    },
  },
  {
    name: 'after 清空 is confirmed the focus is on the drop zone',
    async run(open) {
      const { page } = await open({ config: { replies: { ...withOutput.replies, dialog_confirm: 0 } } });
      await addPhotos(page, photos);
      await page.getByRole('button', { name: '清空', exact: true }).focus();
      await page.keyboard.press('Enter');
      await page.locator('.dropzone').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.className), 'dropzone');
    },
  },
  {
    name: 'the update offer opened over the compare view takes the focus and answers a click',
    async run(open) {
      const { page } = await open({ config: { replies: { ...withOutput.replies, check_update: { ok: true, hasUpdate: true, editionName: '1.1.0', describe: '', editionForce: false, versionName: '1.0.6' } } } });
      await addPhotos(page, photos);
      await page.locator('.row').first().getByRole('button', { name: '预览对比' }).click();
      await page.getByRole('dialog', { name: '对比预览' }).waitFor();
      await page.evaluate(() => window.__fake.emit('menu:check-update'));
      const offer = page.getByRole('dialog', { name: '发现新版本' });
      await offer.waitFor();
      assert.equal((await active(page)).inDialog, '发现新版本');
      await offer.getByRole('button', { name: '立即下载' }).click({ timeout: 5000 });
      await page.waitForFunction(() => window.__fake.callsOf('open_update').length === 1);
    },
  },
  {
    name: 'the drop zone answers Space and Enter, and says that it is reading while a folder is inspected',
    async run(open) {
      const { page, shot } = await open();
      await page.locator('.dropzone').focus();
      await page.keyboard.press('Space');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => window.__fake.callsOf('dialog_pick_images').length), 2);
      // Space on its folder button opens only the folder picker.
      await page.getByRole('button', { name: '添加文件夹', exact: true }).focus();
      await page.keyboard.press('Space');
      await page.waitForFunction(() => window.__fake.callsOf('dialog_pick_folder').length === 1);
      assert.equal(await page.evaluate(() => window.__fake.callsOf('dialog_pick_images').length), 2);

      await page.evaluate(() => {
        const inspect = window.__fake.replies.files_inspect;
        window.__fake.replies.files_inspect = (args) => new Promise((answer) => (window.__answerInspection = () => answer(inspect(args))));
      });
      assert.equal(await page.locator('.dropzone-reading').textContent(), '');
      await page.evaluate(() => window.__fake.drag({ type: 'drop', paths: ['/photos/shoot'] }));
      await page.locator('.dropzone').getByText('正在读取…').waitFor();
      await shot('dropzone-reading');
      await page.evaluate(() => window.__answerInspection());
      await page.waitForSelector('.row');
    },
  },
  {
    name: 'every control shows a visible focus ring, the switches too, in every theme and palette',
    async run(open) {
      const { page, shot } = await open({ config: withOutput });
      await addPhotos(page, photos);
      await page.evaluate(CONTRAST);
      // Tab through the whole page: each control that takes the focus shows a ring of its own
      // (an outline, or a box shadow for fields), or its switch does.
      const missing = [];
      let count = 0;
      await page.locator('.theme-btn').focus();
      for (let i = 0; i < 80; i += 1) {
        const ring = await page.evaluate(() => {
          const element = document.activeElement;
          if (!element || element === document.body) return null;
          const holder = element.closest('.switch') ?? element;
          const style = getComputedStyle(holder);
          const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
          return { what: `${element.tagName}.${element.className} ${element.getAttribute('aria-label') ?? element.textContent.trim().slice(0, 12)}`, shown: outline || style.boxShadow !== 'none' };
        });
        if (ring) {
          count += 1;
          if (!ring.shown) missing.push(ring.what);
        }
        await page.keyboard.press('Tab');
      }
      assert.ok(count > 30, `${count} controls reached`);
      assert.deepEqual(missing, [], 'controls without a focus ring');

      await page.evaluate(() => window.__fake.emit('menu:settings'));
      const dialog = page.getByRole('dialog', { name: '设置' });
      await dialog.waitFor();
      // Keyboard focus on the first of the switches.
      while (!(await page.evaluate(() => !!document.activeElement?.closest('.switch')))) await page.keyboard.press('Tab');
      await shot('switch-focus');
      const looks = await page.evaluate((sets) => {
        const root = document.documentElement;
        const focused = document.activeElement.closest('.switch');
        const block = focused.closest('.prefs-block');
        return sets.map(({ theme, palette }) => {
          root.dataset.theme = theme;
          root.dataset.palette = palette;
          const style = getComputedStyle(focused);
          const accent = getComputedStyle(root).getPropertyValue('--accent').trim();
          const background = getComputedStyle(block).backgroundColor;
          return { set: `${theme}/${palette}`, style: style.outlineStyle, width: parseFloat(style.outlineWidth), offset: parseFloat(style.outlineOffset),
            colour: style.outlineColor, accent, contrast: window.__contrast(style.outlineColor, background) };
        });
      }, colourSets);
      for (const look of looks) {
        assert.equal(look.style, 'solid', `${look.set}: a ring on the switch`);
        assert.equal(look.width, 2, `${look.set}: 2 px`);
        assert.equal(look.offset, 2, `${look.set}: 2 px off the switch`);
        assert.equal(await page.evaluate(([a, b]) => window.__contrast(a, b), [look.colour, look.accent]), 1, `${look.set}: in the accent`);
        assert.ok(look.contrast >= 2, `${look.set}: the ring stands out from the panel (${look.contrast.toFixed(2)}:1)`);
      }
      // A click gives no ring: the switch shows it for the keyboard only.
      await dialog.locator('.switch input').nth(1).click();
      assert.equal(await dialog.locator('.switch').nth(1).evaluate((el) => getComputedStyle(el).outlineStyle), 'none');
    },
  },
  {
    name: 'at every zoom step from the narrowest window, the table keeps every column in reach and nothing over the settings panel',
    async run(open) {
      for (const width of [1040, 1280]) {
        const { page, context, shot } = await open({ width, height: 660, config: withOutput });
        await addPhotos(page, ['/photos/a-rather-long-file-name-from-the-camera-roll-of-the-summer-trip.jpg', ...photos.slice(0, 4), ...shoot.slice(0, 25)]);
        await finishedJob(page, (files) => files.map((file) => doneResult(file, { status: file.path.endsWith('.png') ? 'size-missed' : 'done' })));
        for (const [step, zoom] of zoomSteps.entries()) {
          // The window's zoom divides its width and height in page pixels by the factor.
          await page.setViewportSize({ width: Math.floor(width / zoom), height: Math.floor(660 / zoom) });
          await frames(page, 2);
          const at = `${width} px at zoom ${zoom.toFixed(3)}`;
          const layout = await page.evaluate(async () => {
            const box = (el) => el.getBoundingClientRect();
            const body = document.querySelector('.table-body');
            const table = document.querySelector('.table');
            const settings = box(document.querySelector('.settings'));
            const main = document.querySelector('.main');
            const inside = (r, outer) => r.left >= outer.left - 0.5 && r.right <= outer.right + 0.5;
            const view = () => {
              const b = box(body);
              const right = b.left + body.clientLeft + body.clientWidth;
              const cells = [...document.querySelectorAll('.table-head > .cell, .row:first-child > .cell, .row:first-child button')];
              return { left: b.left, right, cells: cells.map((c) => ({ left: box(c).left, right: box(c).right })) };
            };
            const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            body.scrollLeft = 0;
            await frame();
            const start = view();
            // Head cells reaching past the table are not drawn there (over the settings panel).
            const tableRight = box(table).right;
            const headShowsOutside = [...document.querySelectorAll('.table-head > .cell')]
              .filter((c) => box(c).right > tableRight + 3 && tableRight + 3 < window.innerWidth)
              .some((c) => document.elementFromPoint(tableRight + 3, (box(c).top + box(c).bottom) / 2)?.closest('.table-head'));
            body.scrollLeft = body.scrollWidth;
            await frame();
            const end = view();
            const head = [...document.querySelectorAll('.table-head > .cell')].map((c) => Math.round(box(c).left));
            const row = [...document.querySelector('.row').children].map((c) => Math.round(box(c).left));
            body.scrollLeft = 0;
            const t = box(table);
            const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
            return {
              start, end, head, row,
              tableOverSettings: overlaps(t, settings),
              mainOverSettings: overlaps(box(main), settings),
              mainWidth: main.clientWidth, mainScrollWidth: main.scrollWidth,
              tableInMain: inside(t, box(main)),
              headShowsOutside,
              rowsHigh: box(body).height,
              // The list's own buttons and the footer's stay inside the window's width.
              buttonsOut: [...document.querySelectorAll('.list-toolbar button, .summary button, .topbar button')]
                .filter((b) => box(b).right > window.innerWidth + 0.5 || box(b).left < -0.5 || (b.closest('.list-toolbar') && !inside(box(b), box(main))))
                .map((b) => `${b.className} ${b.textContent}`),
              dirTitles: [...document.querySelectorAll('.row .file-dir')].every((d) => d.title === d.textContent),
            };
          });
          assert.equal(layout.tableOverSettings, false, `${at}: the table lies over the settings panel`);
          assert.equal(layout.mainOverSettings, false, `${at}: the list area lies over the settings panel`);
          assert.ok(layout.tableInMain, `${at}: the table stays in the list area`);
          assert.ok(layout.mainScrollWidth <= layout.mainWidth, `${at}: the list area overflows sideways`);
          assert.equal(layout.headShowsOutside, false, `${at}: the head shows columns outside the table`);
          assert.ok(layout.rowsHigh >= 64, `${at}: a whole row shows (${layout.rowsHigh} px)`);
          // Scrolled to its start, the first cells show; scrolled to its end, the last ones, whole.
          for (const [name, view, which] of [['start', layout.start, 0], ['end', layout.end, -1]]) {
            const cells = view.cells;
            const cell = which === 0 ? cells[0] : cells.at(-1);
            assert.ok(cell.left >= view.left - 0.5 && cell.right <= view.right + 0.5, `${at}: the ${name} of the rows in reach`);
          }
          const reachable = layout.end.cells.filter((c) => c.right > layout.end.right + 0.5).length;
          assert.equal(reachable, 0, `${at}: cells or buttons beyond the body's right edge at the end of its scroll`);
          layout.head.forEach((left, i) => assert.ok(Math.abs(left - layout.row[i]) <= 1, `${at}: head cell ${i} at ${left}, its column at ${layout.row[i]}`));
          assert.deepEqual(layout.buttonsOut, [], `${at}: buttons out of reach`);
          assert.ok(layout.dirTitles, `${at}: each folder line has its whole text as tooltip`);
          if (step === zoomSteps.length - 1 || step === 2) await shot(`zoom-${width}-step-${step}`);
        }
        await context.close();
      }
    },
  },
  {
    name: 'clearing the list forgets its thumbnails: the same photos added again ask for them anew',
    async run(open) {
      const { page } = await open({ config: { replies: { ...withOutput.replies, dialog_confirm: 0 } } });
      await dropShoot(page);
      await page.waitForFunction(() => document.querySelectorAll('.row .thumb img').length >= 8);
      const asked = () => page.evaluate(() => window.__fake.callsOf('files_preview').map((call) => call.args.path));
      const before = await asked();
      await page.getByRole('button', { name: '清空', exact: true }).click();
      await page.locator('.dropzone').waitFor();
      await dropShoot(page);
      await page.waitForFunction(() => document.querySelectorAll('.row .thumb img').length >= 8);
      const after = (await asked()).slice(before.length);
      const shown = await page.locator('.row .file-name').evaluateAll((names) => names.slice(0, 8).map((n) => n.textContent));
      for (const name of shown) assert.ok(after.some((path) => path.endsWith(`/${name}`)), `${name} is asked for again`);

      // Removing one row forgets its thumbnail too.
      const first = page.locator('.row').first();
      const path = await first.locator('.file-name').getAttribute('title');
      const count = (await asked()).length;
      await first.getByRole('button', { name: '移除' }).click();
      await page.evaluate((p) => window.__fake.emit('app:open-paths', [p]), path);
      await page.waitForFunction(({ n, p }) => window.__fake.callsOf('files_preview').slice(n).some((call) => call.args.path === p), { n: count, p: path });
    },
  },
];
