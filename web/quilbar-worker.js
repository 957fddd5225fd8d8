// The worker behind quilbar.js: runs the WebAssembly core off the page's thread. A plot file
// is mounted as it is (WORKERFS), so that each read of the core takes one slice of the Blob,
// read synchronously: memory stays the same however large the file.
import createQuilbarCore from './quilbar-core.js';

const families = ['epson', 'ibm', 'prowriter', 'okidata', 'okidata82'];
// The command line's printer types and the preview family that draws each one's bytes.
const familyOfType = {
  epson: 'epson', prowriter: 'prowriter', okidata92: 'okidata', okidata82: 'okidata82', ibm: 'ibm',
  1: 'epson', 2: 'prowriter', 3: 'okidata', 4: 'okidata82', 5: 'ibm',
};
const feedBlock = 1 << 16;

let notices = [];
let live = false;   // notices go to the page as they come while a plot runs
let core = null;   // the core's instance, once asked for: a promise of it

// The core, made at the first call: a worker warmed up in advance has it ready when its plot
// comes.
function loadCore() {
  core ??= createQuilbarCore({
    print: (line) => notices.push(line),
    printErr: (line) => {
      notices.push(line);
      if (live) postMessage({ kind: 'notice', line });
    },
  });
  return core;
}

// Calls quilbar_plot with argv as the C strings of args.
function callPlot(m, args) {
  const pointers = args.map((arg) => {
    const size = m.lengthBytesUTF8(arg) + 1;
    const p = m._malloc(size);
    m.stringToUTF8(arg, p, size);
    return p;
  });
  const argv = m._malloc(4 * (pointers.length + 1));
  pointers.forEach((p, i) => { m.HEAP32[(argv >> 2) + i] = p; });
  m.HEAP32[(argv >> 2) + pointers.length] = 0;
  try {
    return m._quilbar_plot(pointers.length, argv);
  } finally {
    pointers.forEach((p) => m._free(p));
    m._free(argv);
  }
}

// A name the file can be mounted under and told by, as the command line would name it.
function fileName(input, name) {
  let text = String(name ?? input.name ?? 'plot.hgl');
  text = text.replace(/[/\0]/g, '_');
  return text === '' || text === '.' || text === '..' ? 'plot.hgl' : text;
}

let lastTold = 0;

// Tells the page how far a pass over a file has come, some twenty times a second.
function tellProgress(pass, read, size) {
  const now = performance.now();
  if (now - lastTold > 50 || read >= size) {
    lastTold = now;
    postMessage({ kind: 'progress', pass, read, size });
  }
}

// The mounted file's reads go through a window of the Blob read ahead, so that the core's
// blocks of 64 KiB cost one slice of a few MiB (each slice read is a round trip to the
// browser's file reader); each read tells how far the reading has come.
const windowBytes = 16 << 20;

function watchReads(m, path, blob) {
  const node = m.FS.lookupPath(path).node;
  const size = blob.size;
  const reader = new FileReaderSync();
  let windowStart = 0;
  let windowData = new Uint8Array(0);
  let pass = 0;
  let lastPosition = -1;
  const ops = Object.create(node.stream_ops);
  ops.read = function (stream, buffer, offset, length, position) {
    if (position >= size || length <= 0) return 0;
    let got = 0;
    while (got < length && position + got < size) {
      const at = position + got;
      if (at < windowStart || at >= windowStart + windowData.length) {
        windowStart = at;
        windowData = new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, Math.min(at + windowBytes, size))));
      }
      const from = at - windowStart;
      const n = Math.min(length - got, windowData.length - from);
      buffer.set(windowData.subarray(from, from + n), offset + got);
      got += n;
    }
    if (length > 1) {
      if (position < lastPosition) ++pass;
      lastPosition = position + got;
      tellProgress(pass, lastPosition, size);
    }
    return got;
  };
  node.stream_ops = ops;
}

// The command line keeps a rewritten plot file in $TMPDIR while it plots it: as large as the
// file itself. Its files there are files of the origin's private file system (read and written
// synchronously by a worker), so that the worker's memory stays the same however large the
// file; where the browser has none, they are kept in memory.
const keptFiles = 2;

async function openKeptFiles() {
  const handles = [];
  try {
    const root = await navigator.storage.getDirectory();
    const dir = await root.getDirectoryHandle('quilbar-kept', { create: true });
    for (let i = 0; i < keptFiles; ++i) {
      const file = await dir.getFileHandle(`kept-${i}`, { create: true });
      const handle = await file.createSyncAccessHandle();
      handle.truncate(0);
      handles.push(handle);
    }
  } catch {
    handles.forEach((handle) => handle.close());
    return [];
  }
  return handles;
}

async function closeKeptFiles(handles) {
  for (const handle of handles) {
    handle.truncate(0);
    handle.close();
  }
  try {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry('quilbar-kept', { recursive: true });
  } catch { /* removed at the next plot's start */ }
}

// A file system for $TMPDIR (/tmp): directories as in memory, each new regular file on one of handles.
function keptFileSystem(m, handles) {
  const { FS, MEMFS } = m;
  const free = [...handles];
  const fileNodeOps = {
    getattr(node) {
      return MEMFS.node_ops.getattr(node);
    },
    setattr(node, attr) {
      if (attr.mode !== undefined) node.mode = attr.mode;
      if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
      if (attr.size !== undefined) {
        node.handle.truncate(attr.size);
        node.usedBytes = attr.size;
      }
    },
  };
  const fileStreamOps = {
    llseek: MEMFS.stream_ops.llseek,
    read(stream, buffer, offset, length, position) {
      const node = stream.node;
      if (position >= node.usedBytes) return 0;
      const n = Math.min(length, node.usedBytes - position);
      const got = node.handle.read(buffer.subarray(offset, offset + n), { at: position });
      if (length > 1) tellProgress('rewritten', position + got, node.usedBytes);
      return got;
    },
    write(stream, buffer, offset, length, position) {
      const node = stream.node;
      const n = node.handle.write(buffer.subarray(offset, offset + length), { at: position });
      node.usedBytes = Math.max(node.usedBytes, position + n);
      node.timestamp = Date.now();
      return n;
    },
  };
  const fs = {
    mount() {
      return fs.createNode(null, '/', 0o40777, 0);
    },
    createNode(parent, name, mode, dev) {
      const node = MEMFS.createNode(parent, name, mode, dev);
      if (FS.isDir(node.mode)) {
        node.node_ops = Object.assign(Object.create(node.node_ops), {
          mknod: (dirNode, childName, childMode, childDev) => fs.createNode(dirNode, childName, childMode, childDev),
        });
      } else if (FS.isFile(node.mode) && free.length > 0) {
        node.handle = free.shift();
        node.handle.truncate(0);
        node.usedBytes = 0;
        node.contents = null;
        node.node_ops = Object.assign(Object.create(node.node_ops), fileNodeOps);
        node.stream_ops = fileStreamOps;
      }
      return node;
    },
  };
  return fs;
}

function readWhole(m, path) {
  try {
    return m.FS.readFile(path);
  } catch {
    return new Uint8Array(0);
  }
}

// The pages of a printer stream, as quilbar-render draws them.
function renderPages(m, bytes, family, dpi, pageLimit, transfer) {
  const familyIndex = family === undefined || family === null || family === 'auto' ? -1 : families.indexOf(family);
  if (familyIndex < 0 && family !== undefined && family !== null && family !== 'auto') {
    throw new Error(`unknown family '${family}' (${families.join(', ')})`);
  }
  const run = m._quilbar_render_new(familyIndex, dpi ?? 0);
  const block = m._malloc(feedBlock);
  const pages = [];
  let morePages = 0;
  const take = () => {
    if (pages.length >= pageLimit) {
      ++morePages;
      return;
    }
    const width = m._quilbar_render_width(run);
    const height = m._quilbar_render_height(run);
    const at = m._quilbar_render_pixels(run);
    const pixels = m.HEAPU8.slice(at, at + width * height);
    transfer.push(pixels.buffer);
    pages.push({ width, height, dpi: m._quilbar_render_dpi(run), pixels });
  };
  try {
    const head = bytes.subarray(0, 4096);
    m.HEAPU8.set(head, block);
    if (!m._quilbar_render_start(run, block, head.length)) return { pages, morePages, status: 1 };
    for (let at = 0; at < bytes.length; at += feedBlock) {
      const piece = bytes.subarray(at, at + feedBlock);
      m.HEAPU8.set(piece, block);
      for (let done = 0; done < piece.length;) {
        done += m._quilbar_render_feed(run, block + done, piece.length - done);
        if (m._quilbar_render_pages(run) > pages.length + morePages) take();
      }
    }
    if (m._quilbar_render_end(run)) take();
    if (pages.length + morePages === 0) {
      notices.push('quilbar-render: the stream holds no page');
      return { pages, morePages, status: 1 };
    }
    return { pages, morePages, status: 0 };
  } finally {
    m._free(block);
    m._quilbar_render_free(run);
  }
}

// Where the plot area lies on the page: the box of the ink of its outline, plotted and drawn
// as any plot is.
function plotAreaOnPage(m, type, size, family, dpi) {
  m.FS.mkdirTree('/tmp');
  m.FS.writeFile('/tmp/area.hgl', 'PU;PA0,0;PD;PA10300,0;PA10300,7650;PA0,7650;PA0,0;PU;EN;\r\n');
  const status = callPlot(m, ['quilbar', '--printer', '/out/area.prn', '--type', type, '--size', size, '-q', '--', '/tmp/area.hgl']);
  const bytes = readWhole(m, '/out/area.prn');
  try { m.FS.unlink('/out/area.prn'); } catch { /* nothing was printed */ }
  m.FS.unlink('/tmp/area.hgl');
  if (status !== 0 || bytes.length === 0) return null;
  const { pages } = renderPages(m, bytes, family, dpi, 1, []);
  if (pages.length === 0) return null;
  const { width, height, pixels } = pages[0];
  let left = width, right = -1, top = height, bottom = -1;
  for (let y = 0; y < height; ++y) {
    const row = y * width;
    for (let x = 0; x < width; ++x) {
      if (pixels[row + x] !== 0) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      bottom = y;
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

async function plot({ input, options }) {
  const m = await loadCore();
  const type = options.type ?? 'epson';
  const args = ['quilbar', '--printer', '/out/printer.prn', '--type', String(type), '--size', String(options.size ?? 'quarter'),
    '--copies', String(options.copies ?? 1)];
  if (options.fit === true) args.push('--fit');
  else if (options.fit === false) args.push('--no-fit');
  else if (options.fit !== undefined && options.fit !== 'auto') throw new Error(`fit: "auto", true or false, not ${options.fit}`);
  const name = fileName(input, options.name);
  const blob = input instanceof Blob ? input : new Blob([input]);
  args.push('--', name);

  m.FS.mkdirTree('/in');
  m.FS.mkdirTree('/out');
  const handles = await openKeptFiles();
  m.FS.mount(keptFileSystem(m, handles), {}, '/tmp');
  m.FS.mount(m.WORKERFS, { blobs: [{ name, data: blob }] }, '/in');
  let status;
  try {
    watchReads(m, `/in/${name}`, blob);
    m.FS.chdir('/in');
    live = true;
    status = callPlot(m, args);
  } finally {
    live = false;
    m.FS.chdir('/');
    m.FS.unmount('/in');
    m.FS.unmount('/tmp');
    await closeKeptFiles(handles);
  }
  const printer = readWhole(m, '/out/printer.prn');
  try { m.FS.unlink('/out/printer.prn'); } catch { /* nothing was printed */ }
  const plotNotices = notices;
  notices = [];
  const transfer = [printer.buffer];
  let pages = [];
  let morePages = 0;
  if (printer.length > 0 && options.pages !== false) {
    postMessage({ kind: 'progress', pass: -1, read: 0, size: 0 });
    ({ pages, morePages } = renderPages(m, printer, familyOfType[type] ?? null, options.dpi, options.pageLimit ?? Infinity, transfer));
  }
  const plotArea = pages.length > 0 && options.plotArea !== false ? plotAreaOnPage(m, String(type), String(options.size ?? 'quarter'), familyOfType[type] ?? null, options.dpi) : null;
  notices = [];
  return { result: { printer, pages, morePages, plotArea, notices: plotNotices, status }, transfer };
}

async function render({ input, options }) {
  const m = await loadCore();
  const bytes = input instanceof Blob ? new Uint8Array(await input.arrayBuffer()) : input;
  const transfer = [];
  notices = [];
  const { pages, morePages, status } = renderPages(m, bytes, options.family, options.dpi, options.pageLimit ?? Infinity, transfer);
  const result = { pages, morePages, notices, status };
  notices = [];
  return { result, transfer };
}

self.onmessage = async ({ data }) => {
  if (data.kind === 'warm') {
    loadCore().catch(() => {});   // a failure shows at the plot that then comes
    return;
  }
  try {
    const { result, transfer } = await (data.kind === 'render' ? render(data) : plot(data));
    postMessage({ kind: 'done', result }, transfer);
  } catch (error) {
    notices = [];
    postMessage({ kind: 'failed', message: String(error?.message ?? error) });
  }
};
