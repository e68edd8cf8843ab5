// Page tests: the built page in Debian's chromium, driven by playwright-core, with the
// fake host of fake-host.js. Screenshots go to <repo>/test-artifacts/frontend/.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { tests } from './cases.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const dist = join(root, 'dist');
const artifacts = resolve(root, '../test-artifacts/frontend');

function newestMtime(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newestMtime(join(path, name))));
}

// Test the page as built from the current sources.
const built = join(dist, 'index.html');
if (!existsSync(built) || newestMtime(join(root, 'src')) > statSync(built).mtimeMs || statSync(join(root, 'index.html')).mtimeMs > statSync(built).mtimeMs) {
  const build = spawnSync('npx', ['vite', 'build', '--logLevel', 'warn'], { cwd: root, stdio: 'inherit' });
  if (build.status !== 0) process.exit(1);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  let file = normalize(join(dist, path));
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = built;
  response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${server.address().port}/`;

// playwright-core gives the browser a fresh profile folder of its own for every launch.
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  // Scroll bars take their width as in the application's window; the layout tests count on it.
  ignoreDefaultArgs: ['--hide-scrollbars'],
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
mkdirSync(artifacts, { recursive: true });
const fakeHost = readFileSync(join(here, 'fake-host.js'), 'utf8');

// `init`: scripts of the test's own that run before the page's script, after the fake host.
async function openPage({ width = 1320, height = 860, config = {}, colorScheme = 'light', reducedMotion = 'no-preference', init = [] } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, reducedMotion });
  await context.route((url) => !url.href.startsWith(base), (route) => route.abort());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript(`window.__FAKE_CONFIG__ = ${JSON.stringify(config)};`);
  await page.addInitScript(fakeHost);
  for (const script of init) await page.addInitScript(script);
  await page.goto(base);
  await page.waitForSelector('.app');
  return { page, context, errors, shot: (name) => page.screenshot({ path: join(artifacts, `${name}.png`), animations: 'disabled' }) };
}

// A test that hangs (a promise in the page that never settles has no limit of its own) fails
// with its name once this much time has gone, and the run goes on with the next test. The
// slowest test takes well under a minute on a machine busy with a build.
const TEST_LIMIT_MS = Number(process.env.PAGE_TEST_LIMIT_MS ?? 300_000);

function withinLimit(running, name) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${name}: not finished after ${TEST_LIMIT_MS / 1000} s`)), TEST_LIMIT_MS);
  });
  // What the abandoned test still does fails once its pages are closed; nobody waits for it.
  running.catch(() => {});
  return Promise.race([running, limit]).finally(() => clearTimeout(timer));
}

let passed = 0;
let failed = 0;
const only = process.env.PAGE_TEST;
for (const { name, run } of tests) {
  if (only && !name.includes(only)) continue;
  const opened = [];
  const started = performance.now();
  const took = () => `${((performance.now() - started) / 1000).toFixed(1)} s`;
  try {
    await withinLimit(
      run(async (options) => {
        const page = await openPage(options);
        opened.push(page);
        return page;
      }),
      name,
    );
    const errors = opened.flatMap((page) => page.errors);
    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    passed += 1;
    console.log(`ok   ${name} (${took()})`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name} (${took()})\n     ${String(error?.stack ?? error).split('\n').slice(0, 6).join('\n     ')}`);
  } finally {
    for (const page of opened) await page.context.close().catch(() => {});
  }
}
await browser.close();
server.close();
console.log(`page: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
