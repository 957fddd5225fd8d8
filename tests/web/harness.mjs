// What the browser tests share: the built site served on 127.0.0.1, Debian's headless Chromium
// driven by playwright-core, the native programs to compare with, and a PNG reader.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { accessSync, constants, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const site = process.env.QUILBAR_WEB_SITE ?? join(root, 'build-web');
export const nativeBuild = process.env.QUILBAR_NATIVE_BUILD ?? join(root, 'build');
export const corpusDir = process.env.QUILBAR_CORPUS_DIR ?? resolve(root, '../shared/corpus');
export const types = ['epson', 'prowriter', 'okidata92', 'okidata82', 'ibm'];
export const sizes = ['quarter', 'full'];
export const familyOfType = { epson: 'epson', prowriter: 'prowriter', okidata92: 'okidata', okidata82: 'okidata82', ibm: 'ibm' };

// The plot files to compare: the examples, and the corpus of other programs' files when it is
// there.
export function plotFiles() {
  const files = readdirSync(join(root, 'examples')).filter((n) => n.endsWith('.hgl')).map((n) => join(root, 'examples', n));
  if (existsSync(corpusDir)) {
    for (const name of readdirSync(corpusDir).sort()) {
      if (name.endsWith('.md')) continue;
      files.push(join(corpusDir, name));
    }
  }
  return files;
}

// Chromium from QUILBAR_CHROMIUM or PATH; null when there is none.
export function findChromium() {
  const candidates = process.env.QUILBAR_CHROMIUM ? [process.env.QUILBAR_CHROMIUM] : [];
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) candidates.push(join(dir, name));
  }
  for (const path of candidates) {
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch { /* not this one */ }
  }
  return null;
}

// Ends the test run as skipped (exit 0 with a message) when something it needs is missing.
export function skipUnless(condition, message) {
  if (!condition) {
    console.log(`web tests SKIPPED: ${message}`);
    process.exit(0);
  }
}

export function checkPrerequisites() {
  skipUnless(findChromium() !== null, 'no chromium on PATH and no QUILBAR_CHROMIUM (apt-get install chromium)');
  for (const file of ['index.html', 'quilbar.js', 'quilbar-core.wasm']) {
    if (!existsSync(join(site, file))) throw new Error(`${join(site, file)} is missing: run scripts/web.sh`);
  }
  for (const program of ['quilbar', 'quilbar-render']) {
    if (!existsSync(join(nativeBuild, program))) throw new Error(`${join(nativeBuild, program)} is missing: build the native programs`);
  }
}

const mimeTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png',
};

// A static server of the site's folder on 127.0.0.1, as any static server would serve it.
export async function serveSite() {
  const served = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    served.push(path);
    const file = resolve(site, `.${path.endsWith('/') ? `${path}index.html` : path}`);
    if (!file.startsWith(site + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': mimeTypes[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, served, close: () => new Promise((done) => server.close(done)) };
}

// Headless Chromium with a fresh profile; every request it makes is recorded.
export async function startBrowser() {
  const { chromium } = await import('playwright-core');
  const profile = mkdtempSync(join(tmpdir(), 'quilbar-web-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    acceptDownloads: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  return {
    context,
    requests,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// quilbar run in the file's folder on its bare name, so that its notices name the file as the
// page's do.
export function nativePlot(file, type, size, extra = []) {
  const result = spawnSync(join(nativeBuild, 'quilbar'), ['--printer', '-', '--type', type, '--size', size, ...extra, '--', basename(file)],
    { cwd: dirname(file), maxBuffer: 1 << 30 });
  return {
    printer: result.stdout,
    notices: result.stderr.toString().split('\n').filter((line) => line !== ''),
    status: result.status,
  };
}

// quilbar-render's pages of a printer stream, each as {width, height, dpi, hash} of its pixels
// one byte a pixel (0 ink, 255 paper).
export function nativePages(printer, family, dpi) {
  const dir = mkdtempSync(join(tmpdir(), 'quilbar-web-pages-'));
  try {
    const args = ['-q', '--family', family, '-o', join(dir, 'page')];
    if (dpi) args.push('--dpi', String(dpi));
    args.push('-');
    spawnSync(join(nativeBuild, 'quilbar-render'), args, { input: printer, maxBuffer: 1 << 30 });
    const pages = [];
    for (let n = 1; existsSync(join(dir, `page-${n}.png`)); ++n) pages.push(readPng(readFileSync(join(dir, `page-${n}.png`))));
    return pages;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function hashPixels(pixels) {
  return createHash('sha256').update(pixels).digest('hex');
}

// A greyscale PNG of 1, 2, 4 or 8 bits as {width, height, dpi, hash} of its pixels one byte
// each, 0 black, 255 white.
export function readPng(bytes) {
  let width = 0, height = 0, depth = 0, dpi = 0;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      if (body[9] !== 0) throw new Error('not a greyscale PNG');
    } else if (kind === 'pHYs' && body[8] === 1) {
      dpi = Math.round(body.readUInt32BE(0) * 0.0254);
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = Math.ceil((width * depth) / 8);
  const pixels = Buffer.alloc(width * height);
  let previous = Buffer.alloc(stride);
  const maxValue = (1 << depth) - 1;
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i > 0 ? row[i - 1] : 0, b = previous[i], c = i > 0 ? previous[i - 1] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = (row[i] + add) & 255;
    }
    for (let x = 0; x < width; ++x) {
      const bit = x * depth;
      const value = (row[bit >> 3] >> (8 - depth - (bit & 7))) & maxValue;
      pixels[y * width + x] = Math.round((value * 255) / maxValue);
    }
    previous = row;
  }
  return { width, height, dpi, hash: hashPixels(pixels) };
}

// A tally of checks, printed as one summary line; the process fails when any check failed.
export function checks(suite) {
  let passed = 0;
  const failures = [];
  return {
    ok(condition, what) {
      if (condition) ++passed;
      else {
        failures.push(what);
        console.log(`FAIL ${suite}: ${what}`);
      }
      return condition;
    },
    finish() {
      console.log(`web tests ${suite}: ${failures.length === 0 ? 'PASSED' : 'FAILED'}, ${passed} checks passed, ${failures.length} failed`);
      process.exitCode = failures.length === 0 ? 0 : 1;
    },
  };
}
