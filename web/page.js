// The page: a plot file in, the printer stream and its pages out, through quilbar.js.
import { plot, pageImageData } from './quilbar.js';

const $ = (id) => document.getElementById(id);
const form = $('settings');
const fileInput = $('file');
const plotButton = $('plot');
const cancelButton = $('cancel');
const progressBox = $('progress-box');
const progress = $('progress');
const progressLabel = $('progress-label');
const status = $('status');
const noticesBox = $('notices');
const output = $('output');
const downloadPrinter = $('download-printer');
const sheets = $('sheets');
const pagesBox = $('pages');
const zoom = $('zoom');
const showArea = $('show-area');

// The pages are drawn at 360 pixels an inch, every dot at its place: the Prowriter's own grid
// (1224) would make each sheet some 140 million pixels.
const pageDpi = 360;
const pagesShown = 20;

let file = null;
let running = null;    // the AbortController of the plot in progress
let urls = [];

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function setFile(chosen) {
  file = chosen;
  plotButton.disabled = file === null;
  if (file !== null) start();
}

function showProgress({ pass, read, size }) {
  progressBox.hidden = false;
  if (pass < 0) {
    progressLabel.textContent = 'Drawing the pages';
    progress.removeAttribute('value');
    return;
  }
  if (pass === 'rewritten') progressLabel.textContent = 'Plotting the file as rewritten for QUILBAR';
  else progressLabel.textContent = pass === 0 ? 'Reading the file' : `Reading the file (pass ${pass + 1})`;
  progress.value = size > 0 ? Math.min(read / size, 1) : 0;
}

function clearOutput() {
  urls.forEach((url) => URL.revokeObjectURL(url));
  urls = [];
  pagesBox.replaceChildren();
  output.hidden = true;
  sheets.hidden = true;
}

function applyZoom() {
  const level = zoom.value;
  for (const view of pagesBox.querySelectorAll('.paper-view')) {
    view.classList.toggle('fit', level === 'fit');
    const canvas = view.querySelector('canvas');
    const paper = view.querySelector('.paper');
    if (level === 'fit') {
      canvas.style.width = '';
      paper.style.width = '';
    } else {
      const width = `${(canvas.width * Number(level)) / window.devicePixelRatio}px`;
      canvas.style.width = width;
      paper.style.width = width;
    }
  }
}

function showPages(result, name) {
  const { pages, morePages, plotArea } = result;
  pages.forEach((page, i) => {
    const number = i + 1;
    const figure = document.createElement('figure');
    figure.className = 'sheet';
    const caption = document.createElement('figcaption');
    const title = document.createElement('span');
    title.textContent = `Page ${number} of ${pages.length + morePages}`;
    const png = document.createElement('a');
    png.className = 'button page-png';
    png.href = '#';
    png.textContent = `Download page ${number} as PNG`;
    png.download = `${name}-${number}.png`;
    caption.append(title, png);

    const view = document.createElement('div');
    view.className = 'paper-view';
    view.tabIndex = 0;
    view.setAttribute('role', 'img');
    view.setAttribute('aria-label', `Page ${number}: the sheet as printed, ${(page.width / page.dpi).toFixed(1)} by ${(page.height / page.dpi).toFixed(1)} inches at ${page.dpi} pixels an inch; scroll it with the arrow keys`);
    const paper = document.createElement('div');
    paper.className = 'paper';
    const canvas = document.createElement('canvas');
    canvas.width = page.width;
    canvas.height = page.height;
    canvas.getContext('2d').putImageData(pageImageData(page), 0, 0);
    paper.append(canvas);
    if (plotArea) {
      const area = document.createElement('div');
      area.className = 'area';
      area.style.left = `${(100 * plotArea.x) / page.width}%`;
      area.style.top = `${(100 * plotArea.y) / page.height}%`;
      area.style.width = `${(100 * plotArea.width) / page.width}%`;
      area.style.height = `${(100 * plotArea.height) / page.height}%`;
      paper.append(area);
    }
    view.append(paper);
    figure.append(caption, view);
    pagesBox.append(figure);
    canvas.toBlob((blob) => {
      const url = URL.createObjectURL(blob);
      urls.push(url);
      png.href = url;
    }, 'image/png');
  });
  if (morePages > 0) {
    const more = document.createElement('p');
    more.textContent = `${morePages} more ${morePages === 1 ? 'page is' : 'pages are'} in the printer stream, not shown here.`;
    pagesBox.append(more);
  }
  sheets.hidden = pages.length === 0;
  applyZoom();
}

async function start() {
  if (file === null) return;
  running?.abort();
  const controller = new AbortController();
  running = controller;
  clearOutput();
  document.body.dataset.state = 'plotting';
  noticesBox.textContent = '';
  status.textContent = `Plotting ${file.name}...`;
  cancelButton.hidden = false;
  showProgress({ pass: 0, read: 0, size: file.size });
  const copies = Math.min(Math.max(Math.trunc(Number($('copies').value)) || 1, 1), 32767);
  const fitValue = $('fit').value;
  const options = {
    type: $('type').value,
    size: $('size').value,
    copies,
    fit: fitValue === 'auto' ? 'auto' : fitValue === 'true',
    dpi: pageDpi,
    pageLimit: pagesShown,
    signal: controller.signal,
    onProgress: showProgress,
    onNotice: (line) => { noticesBox.textContent += `${line}\n`; },
  };
  let result;
  try {
    result = await plot(file, options);
  } catch (error) {
    if (controller !== running) return;
    running = null;
    progressBox.hidden = true;
    cancelButton.hidden = true;
    document.body.dataset.state = 'failed';
    status.textContent = controller.signal.aborted ? 'Stopped.' : `The plot failed: ${error.message}`;
    return;
  }
  if (controller !== running) return;
  running = null;
  progressBox.hidden = true;
  cancelButton.hidden = true;
  noticesBox.textContent = result.notices.length > 0 ? `${result.notices.join('\n')}\n` : 'No notices.';
  const name = baseName(file.name);
  if (result.printer.length > 0) {
    const url = URL.createObjectURL(new Blob([result.printer], { type: 'application/octet-stream' }));
    urls.push(url);
    downloadPrinter.href = url;
    downloadPrinter.download = `${name}.prn`;
    $('printer-size').textContent = `(${result.printer.length.toLocaleString('en')} bytes)`;
    output.querySelectorAll('code').forEach((code) => {
      code.textContent = code.textContent.replace(/\S+\.prn/, `${name}.prn`);
    });
    output.hidden = false;
  }
  showPages(result, name);
  const pages = result.pages.length + result.morePages;
  status.textContent = result.status === 0
    ? `${file.name}: printed, ${pages} ${pages === 1 ? 'page' : 'pages'}.`
    : `${file.name}: exit status ${result.status}${pages > 0 ? `, ${pages} ${pages === 1 ? 'page' : 'pages'}` : ', nothing printed'}; see the notices.`;
  document.body.dataset.status = String(result.status);
  document.body.dataset.state = 'done';
}

fileInput.addEventListener('change', () => setFile(fileInput.files[0] ?? null));
form.addEventListener('submit', (event) => {
  event.preventDefault();
  start();
});
for (const id of ['type', 'size', 'fit']) $(id).addEventListener('change', () => start());
$('copies').addEventListener('change', () => start());
cancelButton.addEventListener('click', () => running?.abort());
zoom.addEventListener('change', applyZoom);
showArea.addEventListener('change', () => pagesBox.classList.toggle('hide-area', !showArea.checked));

// A file dropped anywhere on the page.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('over');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('over');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('over');
  const dropped = event.dataTransfer?.files?.[0];
  if (dropped) setFile(dropped);
});
document.body.dataset.state = 'ready';
