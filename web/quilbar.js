// QUILBAR in the browser: plot an HP-GL file as `quilbar` does, and see the pages a printer
// stream puts on paper as `quilbar-render` does. Each call runs in a Web Worker of its own
// (quilbar-worker.js beside this file), which reads the file in blocks: a file of any size
// plots without the page's thread waiting or its memory growing.

const workerUrl = new URL('./quilbar-worker.js', import.meta.url);

// A fresh worker, told to make its core now; one that fails to start keeps its error for the
// call that takes it.
function startWorker() {
  const worker = new Worker(workerUrl, { type: 'module' });
  worker.onerror = (event) => { worker.startError = event; };
  worker.postMessage({ kind: 'warm' });
  return worker;
}

// One worker is kept warm, its core made, for the next call: each call takes it (every call
// still gets a worker and a core of its own) and warms the next.
let spare = typeof Worker === 'undefined' ? null : startWorker();

function takeWorker() {
  const worker = spare ?? startWorker();
  spare = startWorker();
  return worker;
}

function run(message, { onProgress, onNotice, signal } = {}) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason ?? new DOMException('Aborted', 'AbortError'));
      return;
    }
    const worker = takeWorker();
    const end = () => {
      worker.terminate();
      signal?.removeEventListener('abort', abort);
    };
    const abort = () => {
      end();
      reject(signal.reason ?? new DOMException('Aborted', 'AbortError'));
    };
    signal?.addEventListener('abort', abort);
    worker.onmessage = ({ data }) => {
      if (data.kind === 'progress') onProgress?.(data);
      else if (data.kind === 'notice') onNotice?.(data.line);
      else if (data.kind === 'done') {
        end();
        resolve(data.result);
      } else if (data.kind === 'failed') {
        end();
        reject(new Error(data.message));
      }
    };
    const failed = (event) => {
      end();
      reject(new Error(event.message || 'the QUILBAR worker failed to start'));
    };
    if (worker.startError) {
      failed(worker.startError);
      return;
    }
    worker.onerror = failed;
    worker.postMessage(message);
  });
}

// Plots input (a Blob or File, or a Uint8Array) as
//   quilbar --type TYPE --size SIZE --copies COPIES [--fit|--no-fit] FILE
// does, and draws the printed pages. Options:
//   type      'epson' (default), 'prowriter', 'okidata92', 'okidata82', 'ibm' (or '1'..'5')
//   size      'quarter' (default) or 'full'
//   copies    1 to 32767 (default 1)
//   fit       'auto' (default), true (--fit) or false (--no-fit)
//   name      the file's name in notices (default: the File's name, or plot.hgl)
//   dpi       the pages' resolution, 10 to 1224 (default: the printer's own grid, as quilbar-render)
//   pageLimit draw at most this many pages (the rest are counted in morePages)
//   pages     false: no pages drawn
//   onProgress({pass, read, size})  reading of the file: pass 0, 1, ... over it; 'rewritten'
//                                   over its form rewritten for QUILBAR; pass -1 drawing
//   onNotice(line)                  each notice line as it comes
//   signal    an AbortSignal that stops the plot
// Resolves to {printer, pages, morePages, notices, status}: the printer bytes (Uint8Array),
// the pages as {width, height, dpi, pixels} (one byte a pixel, 0 ink, 255 paper, rows top to
// bottom), the lines quilbar writes on standard error, and its exit status.
export function plot(input, options = {}) {
  const { onProgress, onNotice, signal, ...rest } = options;
  return run({ kind: 'plot', input, options: rest }, { onProgress, onNotice, signal });
}

// The pages of a printer stream (a Uint8Array or Blob) as quilbar-render draws them. Options:
//   family  'epson', 'ibm', 'prowriter', 'okidata', 'okidata82' (default: told by the stream)
//   dpi     10 to 1224 (default: the family's own grid)
//   pageLimit as for plot
// Resolves to {pages, morePages, notices, status}.
export function render(printerBytes, options = {}) {
  const { signal, ...rest } = options;
  return run({ kind: 'render', input: printerBytes, options: rest }, { signal });
}

// A page as an ImageData for a canvas: ink black, paper white.
export function pageImageData(page) {
  const rgba = new Uint8ClampedArray(page.width * page.height * 4);
  const { pixels } = page;
  for (let i = 0, j = 0; i < pixels.length; ++i, j += 4) {
    const v = pixels[i];
    rgba[j] = v;
    rgba[j + 1] = v;
    rgba[j + 2] = v;
    rgba[j + 3] = 255;
  }
  return new ImageData(rgba, page.width, page.height);
}
