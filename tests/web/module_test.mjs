// The page's module against the native programs: for every example and corpus file, printer
// type and plot size, plot() in headless Chromium gives quilbar's printer bytes, notices and
// exit status, and pages of the same pixels as quilbar-render's; render() reads any stream as
// quilbar-render does.
import { existsSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import {
  checkPrerequisites, checks, corpusDir, root, familyOfType, nativePages, nativePlot, plotFiles, serveSite, sizes,
  startBrowser, types,
} from './harness.mjs';

checkPrerequisites();
const t = checks('module');
const server = await serveSite();
const browser = await startBrowser();
const page = await browser.context.newPage();
page.on('pageerror', (error) => t.ok(false, `page error: ${error.message}`));
await page.goto(`${server.origin}/index.html`);

// Runs in the page: the bytes go in as base64, the pages come back as hashes of their pixels.
async function inPage({ call, base64, options }) {
  const module = await import('/quilbar.js');
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const hex = async (data) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', data))]
    .map((b) => b.toString(16).padStart(2, '0')).join('');
  const result = call === 'plot' ? await module.plot(bytes, options) : await module.render(bytes, options);
  const pages = [];
  for (const p of result.pages) pages.push({ width: p.width, height: p.height, dpi: p.dpi, hash: await hex(p.pixels) });
  return {
    printer: result.printer ? btoa(Array.from(result.printer, (b) => String.fromCharCode(b)).join('')) : null,
    pages, notices: result.notices, status: result.status,
  };
}

const samePages = (web, native) => web.length === native.length &&
  web.every((p, i) => p.width === native[i].width && p.height === native[i].height && p.dpi === native[i].dpi && p.hash === native[i].hash);
const describe = (pages) => pages.map((p) => `${p.width}x${p.height}@${p.dpi}:${p.hash.slice(0, 8)}`).join(' ');

for (const file of plotFiles()) {
  const base64 = readFileSync(file).toString('base64');
  const name = basename(file);
  for (const type of types) {
    for (const size of sizes) {
      const what = `${name} --type ${type} --size ${size}`;
      const native = nativePlot(file, type, size);
      const web = await page.evaluate(inPage, { call: 'plot', base64, options: { type, size, name } });
      const printer = Buffer.from(web.printer, 'base64');
      t.ok(printer.equals(native.printer), `${what}: printer bytes (${printer.length} against ${native.printer.length})`);
      t.ok(web.status === native.status, `${what}: exit status ${web.status} against ${native.status}`);
      t.ok(JSON.stringify(web.notices) === JSON.stringify(native.notices),
        `${what}: notices\n  web:    ${web.notices.join('\n          ')}\n  native: ${native.notices.join('\n          ')}`);
      const pages = native.printer.length > 0 ? nativePages(native.printer, familyOfType[type]) : [];
      t.ok(pages.length > 0 || native.printer.length === 0, `${what}: quilbar-render drew no page`);
      t.ok(samePages(web.pages, pages), `${what}: pages\n  web:    ${describe(web.pages)}\n  native: ${describe(pages)}`);
    }
  }
  console.log(`module: ${name} compared`);
}

// The other options, each as its command line option, on a file that --fit changes (when the
// corpus is there).
const corpusFile = join(corpusDir, 'gnuplot_funcs.hgl');
const gnuplot = existsSync(corpusFile) ? corpusFile : join(root, 'examples', 'scaled.hgl');
for (const [options, type, extra, family] of [
  [{ type: '4' }, '4', [], 'okidata82'],
  [{ copies: 3 }, 'epson', ['--copies', '3'], 'epson'],
  [{ fit: true }, 'epson', ['--fit'], 'epson'],
  [{ fit: false }, 'epson', ['--no-fit'], 'epson'],
  [{ copies: 0 }, 'epson', ['--copies', '0'], 'epson'],
]) {
  const what = `plot ${JSON.stringify(options)}`;
  const native = nativePlot(gnuplot, type, 'quarter', extra);
  const web = await page.evaluate(inPage, { call: 'plot', base64: readFileSync(gnuplot).toString('base64'), options: { size: 'quarter', name: basename(gnuplot), ...options } });
  t.ok(Buffer.from(web.printer, 'base64').equals(native.printer) && web.status === native.status &&
    JSON.stringify(web.notices) === JSON.stringify(native.notices), `${what}: as quilbar ${extra.join(' ')} (status ${web.status} against ${native.status})`);
  const pages = native.printer.length > 0 ? nativePages(native.printer, family) : [];
  t.ok(samePages(web.pages, pages), `${what}: pages\n  web:    ${describe(web.pages)}\n  native: ${describe(pages)}`);
}

// render() on its own: the family told by the stream, another resolution, and a stream that
// tells none.
const drawing = nativePlot(join(root, "examples", "drawing.hgl"), 'okidata92', 'quarter');
for (const [options, family, dpi] of [[{}, 'okidata', undefined], [{ family: 'okidata82', dpi: 72 }, 'okidata82', 72]]) {
  const web = await page.evaluate(inPage, { call: 'render', base64: drawing.printer.toString('base64'), options });
  const native = nativePages(drawing.printer, family, dpi);
  t.ok(web.status === 0 && samePages(web.pages, native), `render ${JSON.stringify(options)}: pages\n  web:    ${describe(web.pages)}\n  native: ${describe(native)}`);
}
const noise = await page.evaluate(inPage, { call: 'render', base64: Buffer.from('no printer here\n').toString('base64'), options: {} });
t.ok(noise.status === 1 && noise.pages.length === 0 && noise.notices.some((l) => l.includes('cannot tell the printer family')),
  `render of text: status ${noise.status}, notices ${noise.notices.join(' | ')}`);

const outside = browser.requests.filter((url) => !url.startsWith(`${server.origin}/`) && !url.startsWith('blob:'));
t.ok(outside.length === 0, `requests outside the site: ${outside.join(' ')}`);
await browser.close();
await server.close();
t.finish();
