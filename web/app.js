// SPDX-License-Identifier: MIT
// The page: opens files, runs the worker, and shows the summary, the code
// table, the tree, the code lengths and the archive's header.
'use strict';

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- worker

let worker = null;
let pending = null; // { resolve, reject } of the job running

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'progress') return showProgress(m.done, m.total);
    if (m.type === 'ready') {
      $('version').textContent = m.version;
      return undefined;
    }
    const p = pending;
    pending = null;
    if (m.dead) restartWorker();
    if (p) p.resolve(m);
    return undefined;
  };
  worker.onerror = (e) => {
    e.preventDefault();
    const p = pending;
    pending = null;
    restartWorker();
    if (p) p.resolve({ type: 'failed', reason: `the page could not finish: ${e.message || 'the worker stopped'}` });
  };
  worker.postMessage({ cmd: 'hello' });
}

function restartWorker() {
  if (worker) worker.terminate();
  startWorker();
}

function run(message, label) {
  if (pending) return Promise.resolve(null);
  setState('busy');
  $('error').hidden = true;
  $('work').hidden = false;
  $('status').textContent = label;
  showProgress(0, 1);
  return new Promise((resolve) => {
    pending = { resolve };
    worker.postMessage(message);
  }).then((m) => {
    $('work').hidden = true;
    return m;
  });
}

function cancel() {
  if (!pending) return;
  const p = pending;
  pending = null;
  restartWorker();
  $('work').hidden = true;
  p.resolve({ type: 'cancelled' });
}

function showProgress(done, total) {
  const f = total > 0 ? Math.min(done / total, 1) : 0;
  $('progress').value = f;
  $('progress-text').textContent = `${Math.floor(f * 100)} %`;
}

function setState(s) {
  document.body.dataset.state = s;
}

function fail(name, reason) {
  setState('failed');
  $('status').textContent = '';
  const e = $('error');
  e.textContent = name ? `${name}: ${reason}` : reason;
  e.hidden = false;
}

// ------------------------------------------------------------- numbers

const fmt = (n) => n.toLocaleString('en');
const fixed = (x, d) => (Number.isFinite(x) ? x.toFixed(d) : '—');

// n is a Number or, for a length an archive declares, a BigInt: the figure
// is exact either way.
function bytes(n) {
  if (n < 1024) return `${fmt(n)} bytes`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
  let x = Number(n) / 1024;
  let u = 0;
  while (x >= 1024 && u < units.length - 1) {
    x /= 1024;
    u++;
  }
  return `${fmt(n)} bytes (${x.toFixed(1)} ${units[u]})`;
}

// Order-0 entropy and the code's average length, in bits a byte.
function entropy(counts, lengths) {
  let total = 0;
  let bits = 0;
  for (let v = 0; v < 256; v++) {
    total += counts[v];
    bits += counts[v] * lengths[v];
  }
  if (total === 0) return { h: NaN, avg: NaN };
  let h = 0;
  for (let v = 0; v < 256; v++) {
    if (counts[v] > 0) {
      const p = counts[v] / total;
      h -= p * Math.log2(p);
    }
  }
  return { h, avg: bits / total };
}

function byteLabel(v) {
  const hex = v.toString(16).toUpperCase().padStart(2, '0');
  const named = { 0: 'NUL', 9: '\\t', 10: '\\n', 13: '\\r', 32: 'space', 127: 'DEL' };
  let shown = named[v];
  if (shown === undefined) shown = v > 32 && v < 127 ? String.fromCharCode(v) : '';
  return { hex, shown };
}

// ------------------------------------------------------------- the file

let current = null; // { kind, name, file, info, counts, head, blob }
let downloadUrl = null;

async function compressFile(file) {
  const m = await run({ cmd: 'compress', file }, `Compressing ${file.name}…`);
  if (!m) return;
  if (m.type === 'cancelled') return cancelled();
  if (m.type === 'failed') return clearAndFail(file.name, m.reason);
  current = { kind: 'file', name: file.name, file, info: m.info, counts: m.counts, head: m.head };
  offerDownload(m.blob, `${file.name}.huf`);
  $('restore').hidden = true;
  showAll({ time: m.ms, size: file.size });
  $('status').textContent = `Compressed ${file.name}: ${fmt(m.info.archiveSize)} bytes.`;
  setState('done');
}

async function readArchive(file) {
  const m = await run({ cmd: 'info', file }, `Reading ${file.name}…`);
  if (!m) return;
  if (m.type === 'cancelled') return cancelled();
  if (m.type === 'failed') return clearAndFail(file.name, m.reason);
  current = { kind: 'archive', name: file.name, file, info: m.info, counts: null, head: m.head };
  offerDownload(null);
  $('restore').hidden = false;
  showAll(null);
  $('status').textContent = `Read the header of ${file.name}: it restores to ${fmt(m.info.length)} bytes.`;
  setState('read');
}

async function restoreArchive() {
  const c = current;
  if (!c || c.kind !== 'archive') return;
  const m = await run({ cmd: 'restore', file: c.file, length: c.info.length }, `Restoring ${c.name}…`);
  if (!m) return;
  if (m.type === 'cancelled') return cancelled();
  if (m.type === 'failed') {
    offerDownload(null);
    return fail(c.name, m.reason);
  }
  c.counts = m.counts;
  offerDownload(m.blob, restoredName(c.name));
  $('restore').hidden = true;
  showAll({ time: m.ms, size: Number(c.info.length) });
  $('status').textContent = `Restored ${c.name}: ${fmt(c.info.length)} bytes.`;
  setState('done');
}

// A file that could not be read shows its reason alone: nothing of the
// file before it stays on the page, and nothing is offered to download.
function clearAndFail(name, reason) {
  current = null;
  offerDownload(null);
  $('result').hidden = true;
  $('views').hidden = true;
  fail(name, reason);
}

function cancelled() {
  $('status').textContent = 'Cancelled.';
  setState('cancelled');
}

function restoredName(name) {
  if (/\.huf$/i.test(name) && name.length > 4) return name.slice(0, -4);
  return `${name}.out`;
}

function offerDownload(blob, name) {
  const a = $('download');
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  if (!blob) {
    a.hidden = true;
    a.removeAttribute('href');
    return;
  }
  downloadUrl = URL.createObjectURL(blob);
  a.href = downloadUrl;
  a.download = name;
  a.textContent = `Download ${name}, ${bytes(blob.size)}`;
  a.hidden = false;
}

// -------------------------------------------------------------- summary

function showAll(timing) {
  const c = current;
  $('result').hidden = false;
  $('views').hidden = false;
  $('result-title').textContent = c.kind === 'file' ? `${c.name}, compressed` : `${c.name}, an archive`;
  const i = c.info;
  const rows = [];
  const inputSize = c.kind === 'file' ? c.file.size : Number(i.length);
  const archiveSize = c.kind === 'file' ? i.archiveSize : c.file.size;
  rows.push([c.kind === 'file' ? 'File' : 'Restores to', bytes(c.kind === 'file' ? c.file.size : i.length)]);
  rows.push(['Archive', bytes(archiveSize)]);
  if (inputSize > 0) {
    rows.push(['Ratio', `${fixed(archiveSize / inputSize, 4)} (the archive is ${fixed((100 * archiveSize) / inputSize, 1)} % of the file)`]);
  }
  rows.push(['Byte values', `${i.symbols} of 256`]);
  rows.push(['Header and code table', bytes(i.headerSize)]);
  if (c.counts && inputSize === 0) {
    rows.push(['Entropy (order 0)', 'none: the file is empty']);
  } else if (c.counts) {
    const e = entropy(c.counts, i.codeLength);
    rows.push(['Entropy (order 0)', `${fixed(e.h, 4)} bits a byte`]);
    rows.push(['Code', `${fixed(e.avg, 4)} bits a byte on average, ${fixed(e.avg - e.h, 4)} above the entropy`]);
  } else {
    rows.push(['Entropy (order 0)', 'known once restored: the archive holds codes, not counts']);
  }
  if (timing) {
    const s = timing.time / 1000;
    rows.push(['Time', timing.size > 0 && s > 0 ? `${fixed(s, 3)} s, ${fixed(timing.size / 1e6 / s, 1)} MB/s` : `${fixed(s, 3)} s`]);
  }
  const dl = $('summary');
  dl.replaceChildren();
  for (const [k, v] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = v;
    dl.append(dt, dd);
  }
  buildRows();
  renderTable();
  renderHex();
  HuffTree.show($('tree'), i.codes, c.counts, { hover, select: (v) => select(v, 'tree') });
  renderHistogram();
  showLeaf(null);
}

// ---------------------------------------------------------------- table

let rows = [];
let sortKey = 'value';
let sortUp = true;
let selected = -1;

function buildRows() {
  const c = current;
  let total = 0;
  if (c.counts) for (const n of c.counts) total += n;
  rows = [];
  for (let v = 0; v < 256; v++) {
    if (!c.info.present[v]) continue;
    const count = c.counts ? c.counts[v] : null;
    const label = byteLabel(v);
    rows.push({
      value: v,
      label,
      count,
      share: count !== null && total > 0 ? count / total : null,
      length: c.info.codeLength[v],
      code: c.info.codes[v],
      search: [label.hex.toLowerCase(), `0x${label.hex.toLowerCase()}`, String(v), label.shown.toLowerCase()],
    });
  }
  selected = -1;
}

function compareRows(a, b) {
  const k = sortKey;
  let d;
  if (k === 'code') d = a.code < b.code ? -1 : a.code > b.code ? 1 : 0;
  else d = (a[k] ?? -1) - (b[k] ?? -1);
  if (!sortUp) d = -d;
  return d !== 0 ? d : a.value - b.value;
}

function matches(r, q) {
  if (!q) return true;
  if (/^[01]+$/.test(q) && r.code.startsWith(q)) return true;
  const ql = q.toLowerCase();
  if (q.length === 1 && r.label.shown === q) return true;
  return r.search.includes(ql);
}

function renderTable() {
  const q = $('search').value.trim();
  const shown = rows.filter((r) => matches(r, q)).sort(compareRows);
  const body = $('rows');
  const frag = document.createDocumentFragment();
  for (const r of shown) {
    const tr = document.createElement('tr');
    tr.dataset.v = r.value;
    tr.tabIndex = -1;
    if (r.value === selected) tr.classList.add('sel');
    const cells = [
      `${r.label.hex}${r.label.shown ? ` ${r.label.shown}` : ''}`,
      r.count === null ? '—' : fmt(r.count),
      r.share === null ? '—' : `${fixed(r.share * 100, 3)} %`,
      String(r.length),
      r.code === '' ? '(empty)' : r.code,
    ];
    cells.forEach((text, i) => {
      const td = document.createElement(i === 0 ? 'th' : 'td');
      if (i === 0) td.scope = 'row';
      td.textContent = text;
      if (i === 4) td.className = 'bits';
      if (i === 1 || i === 2 || i === 3) td.className = 'num';
      tr.append(td);
    });
    frag.append(tr);
  }
  body.replaceChildren(frag);
  const first = body.querySelector('tr.sel') || body.firstElementChild;
  if (first) first.tabIndex = 0;
  $('shown').textContent = q ? `${shown.length} of ${rows.length} rows` : `${rows.length} rows`;
  for (const th of document.querySelectorAll('#table thead th')) {
    const key = th.firstElementChild.dataset.key;
    th.setAttribute('aria-sort', key === sortKey ? (sortUp ? 'ascending' : 'descending') : 'none');
  }
}

function select(v, from) {
  selected = v;
  for (const tr of document.querySelectorAll('#rows tr')) {
    const on = Number(tr.dataset.v) === v;
    tr.classList.toggle('sel', on);
    tr.tabIndex = on ? 0 : -1;
    if (on && from !== 'table') showRow(tr);
  }
  for (const s of document.querySelectorAll('#hex .sel')) s.classList.remove('sel');
  const spans = document.querySelectorAll(`#hex [data-v="${v}"]`);
  for (const s of spans) s.classList.add('sel');
  if (spans.length && from !== 'hex') scrollWithin($('hex'), spans[0], 0);
  if (from !== 'tree') HuffTree.mark(v);
  showLeaf(v);
}

// Scrolls a box, and only it, not the page, to show an element inside it;
// `above` is what covers the box's top (the table's sticky head).
function scrollWithin(box, el, above) {
  const b = box.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  if (r.top < b.top + above) box.scrollTop -= b.top + above - r.top;
  else if (r.bottom > b.bottom) box.scrollTop += r.bottom - b.bottom;
}

function showRow(tr) {
  const wrap = $('table-wrap');
  scrollWithin(wrap, tr, wrap.querySelector('thead').offsetHeight);
}

// A leaf pointed at in the tree: its row, marked in the table and told
// below the tree.
function hover(v) {
  for (const tr of document.querySelectorAll('#rows tr.hover')) tr.classList.remove('hover');
  const tr = document.querySelector(`#rows tr[data-v="${v}"]`);
  if (tr) {
    tr.classList.add('hover');
    showRow(tr);
  }
  showLeaf(v);
}

function showLeaf(v) {
  const p = $('leaf');
  if (v === null || v < 0 || !current || !current.info.present[v]) {
    p.textContent = 'Point at a leaf, or choose a row, to see its code.';
    return;
  }
  const r = rows.find((x) => x.value === v);
  const l = r.label;
  p.textContent = `Byte ${l.hex}${l.shown ? ` (${l.shown})` : ''}: ` +
    `${r.count === null ? 'count not known' : `${fmt(r.count)} times, ${fixed(r.share * 100, 3)} %`}; ` +
    `code ${r.code === '' ? '(empty)' : r.code}, ${r.length} bits.`;
}

// ------------------------------------------------------------------ hex

// The header's fields, byte by byte: [class, byte value of the entry or -1].
function headerFields(head, headerSize) {
  const f = [];
  let i = 0;
  while (i < head.length && head[i] !== 0x20) f[i++] = ['f-len', -1];
  if (i < head.length) f[i++] = ['f-sep', -1];
  let digits = 0;
  const start = i;
  while (i < head.length && i - start < 3 && head[i] >= 0x30 && head[i] <= 0x39) {
    digits = digits * 10 + head[i] - 0x30;
    f[i++] = ['f-num', -1];
  }
  for (let e = 0; e < digits && i < headerSize; e++) {
    const v = head[i];
    f[i++] = ['f-sym', v];
    const l = head[i];
    f[i++] = ['f-l', v];
    for (let k = 0; k < l; k++) f[i++] = ['f-code', v];
  }
  return f;
}

const HEX_LIMIT = 16 * 1024;

function renderHex() {
  const c = current;
  const headerSize = c.info.headerSize;
  const n = Math.min(c.head.length, headerSize + 16, HEX_LIMIT);
  const fields = headerFields(c.head, headerSize);
  const box = $('hex');
  const frag = document.createDocumentFragment();
  for (let off = 0; off < n; off += 16) {
    const line = document.createElement('div');
    line.className = 'hex-line';
    const o = document.createElement('span');
    o.className = 'off';
    o.textContent = off.toString(16).padStart(8, '0');
    const h = document.createElement('span');
    h.className = 'bytes';
    const a = document.createElement('span');
    a.className = 'ascii';
    for (let i = off; i < Math.min(off + 16, n); i++) {
      const [cls, v] = i < headerSize ? fields[i] || ['f-data', -1] : ['f-data', -1];
      const b = c.head[i];
      const hb = document.createElement('span');
      hb.className = cls;
      hb.textContent = b.toString(16).padStart(2, '0');
      const ab = document.createElement('span');
      ab.className = cls;
      ab.textContent = b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.';
      if (v >= 0) {
        hb.dataset.v = v;
        ab.dataset.v = v;
      }
      h.append(hb);
      a.append(ab);
    }
    line.append(o, h, a);
    frag.append(line);
  }
  box.replaceChildren(frag);
  const note = document.createElement('p');
  note.className = 'hex-note';
  note.textContent = n < headerSize
    ? `The first ${fmt(n)} of the header's ${fmt(headerSize)} bytes.`
    : `The header and code table: ${fmt(headerSize)} bytes, then the first bytes of the data.`;
  box.append(note);
}

// ------------------------------------------------------------ histogram

function renderHistogram() {
  const c = current;
  const byLength = new Map();
  let total = 0;
  for (let v = 0; v < 256; v++) {
    if (!c.info.present[v]) continue;
    const l = c.info.codeLength[v];
    const e = byLength.get(l) || { values: 0, count: 0 };
    e.values++;
    if (c.counts) e.count += c.counts[v];
    byLength.set(l, e);
    if (c.counts) total += c.counts[v];
  }
  const box = $('hist');
  if (byLength.size === 0) {
    box.textContent = 'No byte values: the file is empty.';
    return;
  }
  const lengths = [...byLength.keys()];
  const lo = Math.min(...lengths);
  const hi = Math.max(...lengths);
  const most = Math.max(...[...byLength.values()].map((e) => e.values));
  // Drawn at the width it is shown at, never scaled down: its labels keep
  // their size on a narrow screen, and the bars narrow instead.
  const room = Math.min(box.clientWidth || 780, 780);
  const bw = Math.max(4, Math.min(40, Math.floor((room - 60) / (hi - lo + 1))));
  const H = 160;
  const W = (hi - lo + 1) * bw + 60;
  const NS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('viewBox', `0 0 ${W} ${H + 40}`);
  svg.setAttribute('width', W);
  svg.setAttribute('role', 'img');
  const desc = [...byLength.entries()].sort((a, b) => a[0] - b[0])
    .map(([l, e]) => `${l} bits: ${e.values}`).join(', ');
  svg.setAttribute('aria-label', `Byte values by code length: ${desc}`);
  const el = (name, attrs, text) => {
    const e = document.createElementNS(NS, name);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    svg.append(e);
    return e;
  };
  el('line', { x1: 40, y1: H + 10, x2: W - 10, y2: H + 10, class: 'axis' });
  el('text', { x: 36, y: 20, class: 'tick end' }, String(most));
  el('text', { x: 36, y: H + 10, class: 'tick end' }, '0');
  const step = Math.max(Math.ceil((hi - lo + 1) / 24), Math.ceil(20 / bw)); // labels 20 px apart at least
  for (let l = lo; l <= hi; l++) {
    const e = byLength.get(l);
    const x = 44 + (l - lo) * bw;
    if (e) {
      const h = (e.values / most) * (H - 10);
      const r = el('rect', { x, y: H + 10 - h, width: bw - 2, height: h, class: 'bar' });
      const t = document.createElementNS(NS, 'title');
      t.textContent = `${l} bits: ${e.values} byte values` +
        (c.counts && total > 0 ? `, ${fixed((100 * e.count) / total, 2)} % of the bytes` : '');
      r.append(t);
    }
    if ((l - lo) % step === 0) el('text', { x: x + (bw - 2) / 2, y: H + 26, class: 'tick mid' }, String(l));
  }
  el('text', { x: W / 2, y: H + 40, class: 'tick mid' }, 'code length in bits');
  box.replaceChildren(svg);
}

// --------------------------------------------------------------- events

// The file input itself is out of sight (it would say "No file chosen" once
// its file is taken): the zone tells the file last opened there.
function wireDrop(zone, input, action) {
  const last = zone.querySelector('.drop-last');
  const open = (f) => {
    last.textContent = `Opened: ${f.name}`;
    action(f);
  };
  input.addEventListener('change', () => {
    const f = input.files[0];
    input.value = '';
    if (f) open(f);
  });
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    const f = e.dataTransfer.files[0];
    if (f) open(f);
  });
}

wireDrop($('drop-file'), $('pick-file'), compressFile);
wireDrop($('drop-archive'), $('pick-archive'), readArchive);
// A file dropped elsewhere on the page is not opened by the browser.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
$('cancel').addEventListener('click', cancel);
$('restore').addEventListener('click', restoreArchive);
$('search').addEventListener('input', renderTable);
for (const b of document.querySelectorAll('#table thead button')) {
  b.addEventListener('click', () => {
    if (sortKey === b.dataset.key) sortUp = !sortUp;
    else {
      sortKey = b.dataset.key;
      sortUp = sortKey === 'value' || sortKey === 'code';
    }
    renderTable();
  });
}
$('rows').addEventListener('click', (e) => {
  const tr = e.target.closest('tr');
  if (tr) {
    // Focused without the browser's scrolling, which would move a row wider
    // than its box sideways.
    tr.focus({ preventScroll: true });
    select(Number(tr.dataset.v), 'table');
  }
});
$('rows').addEventListener('keydown', (e) => {
  const tr = e.target.closest('tr');
  if (!tr) return;
  let next = null;
  if (e.key === 'ArrowDown') next = tr.nextElementSibling;
  else if (e.key === 'ArrowUp') next = tr.previousElementSibling;
  else if (e.key === 'Home') next = tr.parentElement.firstElementChild;
  else if (e.key === 'End') next = tr.parentElement.lastElementChild;
  else return;
  e.preventDefault();
  if (next) {
    next.focus({ preventScroll: true });
    showRow(next);
    select(Number(next.dataset.v), 'table');
  }
});
$('hex').addEventListener('click', (e) => {
  const s = e.target.closest('[data-v]');
  if (s) select(Number(s.dataset.v), 'hex');
});
$('zoom-in').addEventListener('click', () => HuffTree.zoom(1.5));
$('zoom-out').addEventListener('click', () => HuffTree.zoom(1 / 1.5));
$('zoom-fit').addEventListener('click', () => HuffTree.fit());
// The histogram is drawn for its box's width: again when that changes.
let resizing = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizing);
  resizing = setTimeout(() => {
    if (current && !$('views').hidden) renderHistogram();
  }, 150);
});
$('expand-all').addEventListener('click', () => HuffTree.expandAll());
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && pending) cancel();
});

setState('idle');
startWorker();
