// SPDX-License-Identifier: MIT
// The codec's speed in this browser, on the samples named in the address
// (bench.html?text.bin,binary.bin): huff_compress and huff_decompress on
// buffers in the module's memory, best of five; then the page's own path, a
// Blob through the worker (read a piece at a time, the archive gathered
// into a Blob). MB/s of uncompressed data; the result in window.benchResult.
'use strict';

const REPS = 5;

function viaWorker(message) {
  return new Promise((resolve) => {
    const w = new Worker('worker.js');
    w.onmessage = (e) => {
      if (e.data.type === 'progress') return;
      if (e.data.type === 'ready') {
        w.postMessage(message);
        return;
      }
      w.terminate();
      resolve(e.data);
    };
    w.postMessage({ cmd: 'hello' });
  });
}

async function measure(M, name) {
  const data = new Uint8Array(await (await fetch(name)).arrayBuffer());
  const mb = data.length / 1e6;
  const p = M._malloc(data.length);
  M.HEAPU8.set(data, p);
  let c = Infinity;
  let d = Infinity;
  let archive = null;
  for (let r = 0; r < REPS; r++) {
    let t0 = performance.now();
    if (M._web_compress_buffer(p, data.length) !== 0) throw new Error('compress failed');
    c = Math.min(c, performance.now() - t0);
    const n = M._web_result_size();
    archive = M.HEAPU8.slice(M._web_result(), M._web_result() + n);
    const q = M._malloc(n);
    M.HEAPU8.set(archive, q);
    t0 = performance.now();
    if (M._web_decompress_buffer(q, n) !== 0) throw new Error('restore failed');
    d = Math.min(d, performance.now() - t0);
    M._free(q);
    M._web_free_result();
  }
  M._free(p);
  // The page's path, as a visitor gets it.
  const pc = await viaWorker({ cmd: 'compress', file: new Blob([data]) });
  const pd = await viaWorker({ cmd: 'restore', file: new Blob([archive]), length: data.length });
  return {
    name,
    bytes: data.length,
    archive: archive.length,
    compress: mb / (c / 1000),
    restore: mb / (d / 1000),
    pageCompress: mb / (pc.ms / 1000),
    pageRestore: mb / (pd.ms / 1000),
  };
}

(async () => {
  const M = await createHuff({ hooks: {} });
  const names = decodeURIComponent(location.search.slice(1)).split(',').filter(Boolean);
  const results = [];
  for (const n of names) results.push(await measure(M, n));
  document.getElementById('out').textContent = JSON.stringify(results, null, 2);
  window.benchResult = results;
})().catch((e) => {
  window.benchResult = { error: String(e) };
});
