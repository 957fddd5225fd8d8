// The page's module in headless Chromium against the native program on one core: the same
// plot file through plot() (the file handed to the page as a File, read in blocks by the
// worker) and through `taskset -c N quilbar`, each timed over a number of rounds.
//
// usage: node bench/time_web.mjs --quilbar PATH --input FILE [--rounds N] [--cpu N]
import { spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { cpus } from 'node:os';
import { basename } from 'node:path';
import { checkPrerequisites, serveSite, startBrowser } from '../tests/web/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const quilbar = option('--quilbar');
const input = option('--input');
const rounds = Number(option('--rounds', '5'));
const cpu = option('--cpu', String(cpus().length - 1));
if (!quilbar || !input) {
  console.error('usage: node bench/time_web.mjs --quilbar PATH --input FILE [--rounds N] [--cpu N]');
  process.exit(2);
}
checkPrerequisites();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function timeNative() {
  const start = process.hrtime.bigint();
  const run = spawnSync('taskset', ['-c', cpu, quilbar, '-q', '--printer', '/dev/null', input]);
  if (run.status !== 0) throw new Error(`quilbar failed: ${run.stderr}`);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const server = await serveSite();
const browser = await startBrowser();
const page = await browser.context.newPage();
await page.goto(`${server.origin}/index.html`);
// An input of its own: the page's plots as soon as a file is chosen in its own, which is not timed.
await page.evaluate(() => document.body.append(Object.assign(document.createElement('input'), { type: 'file', id: 'bench-file' })));
await page.setInputFiles('#bench-file', input);
// The native and the web runs take turns, so that both meet the machine as it is.
const native = [];
const web = [];
const withPages = [];
for (let i = 0; i < rounds; ++i) {
  native.push(timeNative());
  const result = await page.evaluate(async () => {
    const { plot } = await import('/quilbar.js');
    const file = document.getElementById('bench-file').files[0];
    let start = performance.now();
    const bare = await plot(file, { pages: false });
    const plotSeconds = (performance.now() - start) / 1000;
    start = performance.now();
    const full = await plot(file, { dpi: 360 });
    return { plotSeconds, pagesSeconds: (performance.now() - start) / 1000, status: bare.status, pages: full.pages.length };
  });
  if (result.status !== 0 || result.pages === 0) throw new Error(`the page's plot failed: ${JSON.stringify(result)}`);
  web.push(result.plotSeconds);
  withPages.push(result.pagesSeconds);
}
await browser.close();
await server.close();

const nativeMedian = median(native);
const webMedian = median(web);
const size = statSync(input).size;
console.log(`${basename(input)}: ${(size / 1e6).toFixed(1)} MB, median of ${rounds} rounds, taking turns`);
console.log(`  quilbar 1 core (taskset -c ${cpu})      ${nativeMedian.toFixed(3)} s   ${(size / 1e6 / nativeMedian).toFixed(1)} MB/s`);
console.log(`  web module, headless Chromium        ${webMedian.toFixed(3)} s   ${(size / 1e6 / webMedian).toFixed(1)} MB/s`);
console.log(`  web module, with the pages at 360 dpi  ${median(withPages).toFixed(3)} s`);
console.log(`  web / native 1 core = ${(webMedian / nativeMedian).toFixed(2)} (target: within 2)`);
