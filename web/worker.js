// SPDX-License-Identifier: MIT
// The page's worker: runs the codec (huff.wasm) on a File, reading it a
// piece at a time and gathering what is written into a Blob, and tells the
// page how far it is. The page ends it to cancel.
'use strict';
importScripts('huff.js');

// Beyond this the page refuses a file, or an archive's declared length: its
// result must be held in the browser's memory until it is saved.
const LIMIT = 1024 * 1024 * 1024;
// The first bytes of an archive: enough for any header and code table
// (at most 65,818 bytes) and the byte after them.
const HEAD = 80 * 1024;
// What is written is gathered in parts of this size before it joins the Blob.
const PART = 8 * 1024 * 1024;
// The file is read ahead in pieces of this size, whatever the codec asks for.
const AHEAD = 4 * 1024 * 1024;

let file = null;
let pos = 0;
let reader = null;
let ahead = null; // the piece read ahead, from file position aheadAt
let aheadAt = 0;
let parts = [];
let part = null;
let partUsed = 0;
let head = null;
let headUsed = 0;
let progressBase = 0;
let progressTotal = 1;
let lastReport = 0;

function report(done, force) {
  const now = performance.now();
  if (!force && now - lastReport < 50) return;
  lastReport = now;
  postMessage({ type: 'progress', done: progressBase + done, total: progressTotal });
}

const hooks = {
  read(heap, p, cap) {
    try {
      if (pos >= file.size) return 0;
      if (ahead === null || pos < aheadAt || pos >= aheadAt + ahead.length) {
        aheadAt = pos;
        ahead = new Uint8Array(reader.readAsArrayBuffer(file.slice(pos, Math.min(pos + AHEAD, file.size))));
        if (ahead.length === 0) throw new Error('the file was cut short');
      }
      const from = pos - aheadAt;
      const n = Math.min(cap, ahead.length - from);
      heap.set(ahead.subarray(from, from + n), p);
      pos += n;
      return n;
    } catch (e) {
      return -1;
    }
  },
  rewind() {
    pos = 0;
    progressBase = file.size;
    return 0;
  },
  write(heap, p, n) {
    try {
      let bytes = heap.subarray(p, p + n);
      if (headUsed < HEAD) {
        const k = Math.min(HEAD - headUsed, bytes.length);
        head.set(bytes.subarray(0, k), headUsed);
        headUsed += k;
      }
      while (bytes.length > 0) {
        if (part === null) {
          part = new Uint8Array(PART);
          partUsed = 0;
        }
        const k = Math.min(PART - partUsed, bytes.length);
        part.set(bytes.subarray(0, k), partUsed);
        partUsed += k;
        bytes = bytes.subarray(k);
        if (partUsed === PART) {
          parts.push(part);
          part = null;
        }
      }
      return 0;
    } catch (e) {
      return 1;
    }
  },
  progress(done) {
    report(done, false);
  },
};

const ready = createHuff({ hooks });

function start(f, total) {
  file = f;
  pos = 0;
  ahead = null;
  reader = new FileReaderSync();
  parts = [];
  part = null;
  head = new Uint8Array(HEAD);
  headUsed = 0;
  progressBase = 0;
  progressTotal = Math.max(total, 1);
  lastReport = 0;
}

function finish() {
  if (part !== null) parts.push(part.subarray(0, partUsed));
  const blob = new Blob(parts, { type: 'application/octet-stream' });
  parts = [];
  part = null;
  return blob;
}

function readInfo(M) {
  const present = M.HEAPU8.slice(M._web_info_present(), M._web_info_present() + 256);
  const lengths = M.HEAPU8.slice(M._web_info_code_length(), M._web_info_code_length() + 256);
  const bits = M._web_info_code_bits();
  const codes = [];
  for (let v = 0; v < 256; v++) {
    let code = '';
    for (let i = 0; i < lengths[v]; i++) {
      code += (M.HEAPU8[bits + 32 * v + (i >> 3)] >> (7 - (i & 7))) & 1 ? '1' : '0';
    }
    codes.push(present[v] ? code : null);
  }
  return {
    // A BigInt: exact however long the archive says it is.
    length: (BigInt(M._web_info_length_high() >>> 0) << 32n) | BigInt(M._web_info_length_low() >>> 0),
    symbols: M._web_info_symbols(),
    headerSize: M._web_info_header_size(),
    archiveSize: M._web_info_archive_size(),
    present: Array.from(present),
    codeLength: Array.from(lengths),
    codes,
  };
}

function counts(M) {
  const c = [];
  for (let v = 0; v < 256; v++) c.push(M._web_count(v));
  return c;
}

function tooLarge(size) {
  return `${size.toLocaleString('en')} bytes: more than this page can hold (${LIMIT.toLocaleString('en')} bytes); ` +
    'the huff program has no such limit';
}

async function compress(f) {
  const M = await ready;
  if (f.size > LIMIT) return { type: 'failed', reason: tooLarge(f.size) };
  start(f, 2 * f.size);
  const t0 = performance.now();
  const s = M._web_compress();
  const ms = performance.now() - t0;
  if (s !== 0) return { type: 'failed', reason: M.UTF8ToString(M._web_reason()) };
  report(2 * f.size, true);
  const blob = finish();
  return { type: 'compressed', info: readInfo(M), counts: counts(M), head: head.slice(0, headUsed), blob, ms };
}

async function info(f) {
  const M = await ready;
  const n = Math.min(f.size, HEAD);
  const bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(f.slice(0, n)));
  const p = M._malloc(Math.max(n, 1));
  M.HEAPU8.set(bytes, p);
  const s = M._web_read_info(p, n);
  M._free(p);
  if (s !== 0) return { type: 'failed', reason: M.UTF8ToString(M._web_reason()) };
  const i = readInfo(M);
  i.archiveSize = f.size;
  return { type: 'info', info: i, head: bytes };
}

async function restore(f, length) {
  const M = await ready;
  if (length > LIMIT) return { type: 'failed', reason: `restores to ${tooLarge(length)}` };
  start(f, Number(length));
  const t0 = performance.now();
  const s = M._web_decompress(LIMIT);
  const ms = performance.now() - t0;
  if (s !== 0) return { type: 'failed', reason: M.UTF8ToString(M._web_reason()) };
  report(Number(length), true);
  return { type: 'restored', counts: counts(M), blob: finish(), ms };
}

onmessage = async (e) => {
  const m = e.data;
  let answer;
  try {
    if (m.cmd === 'compress') answer = await compress(m.file);
    else if (m.cmd === 'info') answer = await info(m.file);
    else if (m.cmd === 'restore') answer = await restore(m.file, m.length);
    else if (m.cmd === 'hello') answer = { type: 'ready', version: (await ready).UTF8ToString((await ready)._web_version()) };
  } catch (err) {
    // The module's memory or the browser's ran out, or the module stopped.
    answer = { type: 'failed', reason: `the page could not finish: ${err && err.message ? err.message : err}`, dead: true };
  }
  file = null;
  reader = null;
  ahead = null;
  head = null;
  postMessage(answer);
};
