// The page in headless Chromium, as a person uses it: each example and corpus file chosen
// through the file input gives a downloadable printer stream equal to quilbar's; a file of
// random bytes gives a notice and no page; a large file shows its progress while the page
// stays responsive; and everything can be done with the keyboard alone, every control named.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  checkPrerequisites, checks, nativeBuild, nativePlot, plotFiles, root, serveSite, startBrowser,
} from './harness.mjs';

checkPrerequisites();
const t = checks('page');
const server = await serveSite();
const browser = await startBrowser();
const page = await browser.context.newPage();
page.on('pageerror', (error) => t.ok(false, `page error: ${error.message}`));
await page.goto(`${server.origin}/`);
const work = mkdtempSync(join(tmpdir(), 'quilbar-web-page-'));

async function plotted() {
  await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state), null, { timeout: 120000 });
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    status: Number(document.body.dataset.status),
    notices: document.getElementById('notices').textContent,
    canvases: document.querySelectorAll('#pages canvas').length,
    sheetsShown: !document.getElementById('sheets').hidden,
    downloadShown: !document.getElementById('output').hidden,
  }));
}

async function downloaded(click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return readFileSync(await download.path());
}

// Every file, chosen through the input, under two printer types (the options set first).
for (const [type, size] of [['epson', 'quarter'], ['okidata92', 'full']]) {
  await page.selectOption('#type', type);
  await page.selectOption('#size', size);
  for (const file of plotFiles()) {
    const what = `${basename(file)} --type ${type} --size ${size}`;
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await page.setInputFiles('#file', file);
    const shown = await plotted();
    const native = nativePlot(file, type, size);
    t.ok(shown.state === 'done' && shown.status === native.status, `${what}: status ${shown.status} against ${native.status}`);
    for (const line of native.notices) t.ok(shown.notices.includes(line), `${what}: the notice '${line}' is shown`);
    if (!t.ok(shown.downloadShown && shown.canvases > 0, `${what}: a printer stream and its pages are offered`)) continue;
    const bytes = await downloaded(() => page.click('#download-printer'));
    t.ok(bytes.equals(native.printer), `${what}: the downloaded stream is quilbar's (${bytes.length} against ${native.printer.length} bytes)`);
  }
}

// The PNG of a page: a PNG of the page's size.
{
  const png = await downloaded(() => page.click('.page-png'));
  const size = await page.evaluate(() => [document.querySelector('#pages canvas').width, document.querySelector('#pages canvas').height]);
  t.ok(png.subarray(1, 4).toString() === 'PNG' && png.readUInt32BE(16) === size[0] && png.readUInt32BE(20) === size[1],
    `the page's PNG is ${png.readUInt32BE(16)} x ${png.readUInt32BE(20)}, the canvas ${size.join(' x ')}`);
}

// A damaged file: random bytes.
{
  const noise = join(work, 'noise.hgl');
  const bytes = Buffer.alloc(4096);
  let seed = 19830728;
  for (let i = 0; i < bytes.length; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  writeFileSync(noise, bytes);
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.setInputFiles('#file', noise);
  const shown = await plotted();
  const native = nativePlot(noise, 'okidata92', 'full');
  t.ok(shown.status === native.status, `random bytes: status ${shown.status} against quilbar's ${native.status}`);
  for (const line of native.notices) t.ok(shown.notices.includes(line), `random bytes: the notice '${line}' is shown`);
  if (native.printer.length === 0) {
    t.ok(shown.status !== 0 && shown.notices.includes('noise.hgl'), `random bytes: a notice names the file (${shown.notices})`);
    t.ok(!shown.sheetsShown && shown.canvases === 0 && !shown.downloadShown, 'random bytes: no page and no stream shown');
  }
}

// A large file: the progress bar moves while it plots, and the page answers meanwhile.
{
  const large = join(work, 'LARGE.HGL');
  execFileSync(join(nativeBuild, 'bench', 'quilbar-bench-gen'), ['drawing', '30000000', large, '19830728']);
  await page.selectOption('#type', 'epson');
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.setInputFiles('#file', large);
  const seen = new Set();
  let slowest = 0;
  for (;;) {
    const start = Date.now();
    const now = await page.evaluate(() => ({
      state: document.body.dataset.state,
      shown: !document.getElementById('progress-box').hidden,
      value: document.getElementById('progress').value,
    }));
    slowest = Math.max(slowest, Date.now() - start);
    if (now.state === 'done' || now.state === 'failed') break;
    if (now.shown && now.value > 0 && now.value < 1) seen.add(Math.round(now.value * 20));
    await new Promise((done) => setTimeout(done, 20));
  }
  t.ok(seen.size >= 2, `the progress bar showed ${seen.size} steps of 5% while a 30 MB file plotted`);
  t.ok(slowest < 500, `the page answered within ${slowest} ms while plotting`);
  const shown = await plotted();
  t.ok(shown.status === 0 && shown.canvases === 1, `the large file plotted (status ${shown.status}, ${shown.canvases} pages)`);
}

// The keyboard alone, on a fresh page: Tab reaches the file input, Space opens the chooser;
// the printer is chosen with the arrow keys, the plot started with Enter on Plot, and the
// stream downloaded with Enter on its link.
{
  await page.goto(`${server.origin}/index.html`);
  const focusOrder = [];
  for (let i = 0; i < 8; ++i) {
    await page.keyboard.press('Tab');
    focusOrder.push(await page.evaluate(() => document.activeElement?.id ?? ''));
  }
  t.ok(['file', 'type', 'size', 'copies', 'fit'].every((id) => focusOrder.includes(id)), `Tab reaches the controls in turn: ${focusOrder.join(', ')}`);
  const drawing = join(root, 'examples', 'drawing.hgl');
  // Chromium may let a key pass that comes as the page takes the focus: it is pressed again.
  let chooser = null;
  for (let attempt = 0; attempt < 3 && chooser === null; ++attempt) {
    await page.focus('#file');
    [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 5000 }).catch(() => null), page.keyboard.press('Space')]);
  }
  t.ok(chooser !== null, 'Space on the file input opens the file chooser');
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await chooser.setFiles(drawing);
  await plotted();
  await page.focus('#type');
  await page.keyboard.press('ArrowDown');   // prowriter
  await page.waitForFunction(() => document.getElementById('type').value === 'prowriter');
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.focus('#plot');
  await page.keyboard.press('Enter');
  await plotted();
  await page.focus('#download-printer');
  const bytes = await downloaded(() => page.keyboard.press('Enter'));
  t.ok(bytes.equals(nativePlot(drawing, 'prowriter', 'quarter').printer), 'with the keyboard: the Prowriter stream of drawing.hgl is downloaded');
  await page.focus('#zoom');
  await page.keyboard.press('ArrowDown');
  const zoomed = await page.evaluate(() => document.querySelector('#pages canvas').getBoundingClientRect().width);
  const canvasWidth = await page.evaluate(() => document.querySelector('#pages canvas').width);
  t.ok(Math.abs(zoomed - canvasWidth) < 2, `zoom to the dots shows one canvas pixel a screen pixel (${zoomed} for ${canvasWidth})`);

  const unnamed = await page.evaluate(() => {
    const nameOf = (element) => {
      if (element.getAttribute('aria-label')) return element.getAttribute('aria-label');
      if (element.labels && element.labels.length > 0) return [...element.labels].map((l) => l.textContent.trim()).join(' ');
      return element.textContent.trim();
    };
    return [...document.querySelectorAll('input, select, button, a, [tabindex]')]
      .filter((element) => !element.closest('[hidden]') && nameOf(element) === '')
      .map((element) => element.outerHTML.slice(0, 80));
  });
  t.ok(unnamed.length === 0, `every control has a name: ${unnamed.join(' ')}`);
}

const outside = browser.requests.filter((url) => !url.startsWith(`${server.origin}/`) && !url.startsWith('blob:') && !url.startsWith('data:'));
t.ok(outside.length === 0, `requests outside the site's folder: ${outside.join(' ')}`);
const outsideFolder = server.served.filter((path) => path.includes('..') || path.startsWith('/cmake/'));
t.ok(outsideFolder.length === 0, `paths outside the site's files: ${outsideFolder.join(' ')}`);
await browser.close();
await server.close();
rmSync(work, { recursive: true, force: true });
t.finish();
