// The page: photos in, choices of what to remove, results and downloads out.
// The work is done by worker.js, in a few workers; nothing here reads or sends anything but
// the files the user gives it.
import { CHOICES, describeDropped, formatBytes, optionsFor } from './words.js';
import { uniqueNames, zipBlob } from './zip.js';

const $ = (id) => document.getElementById(id);
const items = [];  // { id, file, li, result?, url? } in the order added
let generation = 0;
let nextId = 1;

// A few workers, each given one photo at a time from the page's queue: the
// cores work in parallel, and no more than one photo per worker is in memory.
const WORKERS = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
const queue = [];
const idle = [];
const busy = new Map();  // worker → the job it has
for (let n = 0; n < WORKERS; n++) {
  const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    if (data.type === 'hello') {
      $('version').textContent = data.version;
    } else if (data.type === 'done') {
      busy.delete(worker);
      idle.push(worker);
      finish(data);
      pump();
    }
  };
  // A worker that cannot load or run its module fails the photo it had,
  // rather than leave the page waiting for it.
  worker.onerror = (event) => {
    event.preventDefault();
    const job = busy.get(worker);
    busy.delete(worker);
    if (job) {
      finish({ id: job.id, generation: job.generation, ok: false, status: null,
        error: `the page's worker failed (${event.message || 'it could not start'})` });
    }
  };
  idle.push(worker);
}
idle[0].postMessage({ type: 'hello' });

function pump() {
  while (idle.length > 0 && queue.length > 0) {
    const worker = idle.pop();
    const job = queue.shift();
    busy.set(worker, job);
    worker.postMessage(job);
  }
}

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

// The choices, checked as the defaults say (private kinds removed).
function buildChoices() {
  const fieldset = $('kinds');
  for (const choice of CHOICES) {
    const label = document.createElement('label');
    label.className = 'kind';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = `kind-${choice.id}`;
    box.name = choice.id;
    box.checked = choice.checked;
    box.setAttribute('aria-describedby', `kind-${choice.id}-help`);
    box.addEventListener('change', rerunAll);
    const text = document.createElement('span');
    text.textContent = choice.label;
    const help = document.createElement('small');
    help.id = `kind-${choice.id}-help`;
    help.textContent = choice.help;
    text.append(help);
    label.append(box, text);
    fieldset.append(label);
  }
}

function currentOptions() {
  const removed = new Set(CHOICES.filter((c) => $(`kind-${c.id}`).checked).map((c) => c.id));
  // Every output is proved before it is offered: the structural proof.
  return { ...optionsFor(removed), verify: true };
}

function send(item) {
  item.result = null;
  queue.push({ type: 'normalize', id: item.id, generation, file: item.file, options: currentOptions() });
  pump();
}

function addFiles(files) {
  for (const file of files) {
    const item = { id: nextId++, file, li: document.createElement('li') };
    items.push(item);
    renderPending(item);
    $('results').append(item.li);
    send(item);
  }
  updateProgress();
}

function rerunAll() {
  generation++;
  queue.length = 0;
  for (const item of items) {
    renderPending(item);
    send(item);
  }
  updateProgress();
}

function renderPending(item) {
  if (item.url) URL.revokeObjectURL(item.url);
  item.url = null;
  item.li.replaceChildren(thumb(null), line('name', item.file.name), line('removed', 'Cleaning…'));
  item.li.setAttribute('aria-busy', 'true');
}

function thumb(url) {
  const img = document.createElement('img');
  img.alt = '';
  img.loading = 'lazy';
  img.decoding = 'async';
  if (url) img.src = url;
  return img;
}

function line(className, text) {
  const p = document.createElement('div');
  p.className = className;
  p.textContent = text;
  return p;
}

function finish(data) {
  if (data.generation !== generation) return;
  const item = items.find((i) => i.id === data.id);
  if (!item) return;
  item.li.removeAttribute('aria-busy');
  const info = document.createElement('div');
  info.append(line('name', item.file.name));
  if (!data.ok) {
    item.result = { ok: false };
    const reason = data.status === 2
      ? `Not a JPEG photo this tool can read (${data.error}). Nothing was changed.`
      : `Could not be cleaned: ${data.error}. Nothing was changed.`;
    info.append(line('error', reason));
    item.li.replaceChildren(thumb(null), info);
    updateProgress();
    return;
  }
  const blob = new Blob([data.bytes], { type: 'image/jpeg' });
  item.result = { ok: true, blob, crc: data.crc };
  item.url = URL.createObjectURL(blob);
  info.append(line('removed', describeDropped(data.dropped)));
  const sizes = `${formatBytes(data.sizeIn)} → ${formatBytes(blob.size)}`;
  const proof = data.verification.verdict === 'verified' ? ' Picture proved unchanged.' : '';
  info.append(line('ok', `${sizes}.${proof}`));
  for (const warning of data.warnings) info.append(line('removed', warning));
  const link = document.createElement('a');
  link.className = 'button';
  link.href = item.url;
  link.download = item.file.name;
  link.textContent = 'Download';
  link.setAttribute('aria-label', `Download ${item.file.name}`);
  item.li.replaceChildren(thumb(item.url), info, link);
  updateProgress();
}

function updateProgress() {
  const done = items.filter((i) => i.result);
  const good = done.filter((i) => i.result.ok);
  const failed = done.length - good.length;
  if (items.length === 0) {
    $('progress').textContent = 'No photos yet.';
  } else if (done.length < items.length) {
    $('progress').textContent = `Cleaning… ${done.length} of ${items.length} done.`;
  } else {
    $('progress').textContent = `${good.length} of ${items.length} photos cleaned` +
      (failed > 0 ? `, ${failed} could not be read.` : '.');
  }
  $('download-all').disabled = done.length < items.length || good.length === 0;
  $('clear').disabled = items.length === 0;
}

function downloadAll() {
  const ready = items.filter((i) => i.result?.ok);
  const names = uniqueNames(ready.map((i) => i.file.name));
  let zip;
  try {
    zip = zipBlob(ready.map((item, n) => ({ name: names[n], blob: item.result.blob, crc: item.result.crc })));
  } catch (error) {
    $('progress').textContent = `${error.message}: download the photos one by one.`;
    return;
  }
  const url = URL.createObjectURL(zip);
  const link = document.createElement('a');
  link.href = url;
  link.download = 'cleaned-photos.zip';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function clearAll() {
  generation++;
  queue.length = 0;
  for (const item of items) if (item.url) URL.revokeObjectURL(item.url);
  items.length = 0;
  $('results').replaceChildren();
  updateProgress();
}

function wireDropZone() {
  const zone = $('drop-zone');
  const input = $('file-input');
  input.addEventListener('change', () => {
    addFiles([...input.files]);
    input.value = '';
  });
  // The whole page takes a drop, so a photo dropped a little off the zone
  // is not opened by the browser instead.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) zone.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    addFiles([...(event.dataTransfer?.files ?? [])]);
  });
}

buildChoices();
wireDropZone();
$('download-all').addEventListener('click', downloadAll);
$('clear').addEventListener('click', clearAll);
