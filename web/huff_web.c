/* SPDX-License-Identifier: MIT */
/* The page's side of the codec: the C interface of <huff/huff.h> driven
 * through callbacks that the worker (worker.js) answers. Inputs and
 * archives are read from the File a piece at a time and what is written
 * goes back to the worker a piece at a time, so that neither the input nor
 * its archive need be held in the module's memory.
 *
 * Every function returns a huff_status; web_reason() gives its words. */
#include <emscripten/emscripten.h>
#include <stdint.h>
#include <string.h>

#include "huff/huff.h"

/* The worker's side: read up to cap bytes of the current file at its
 * current position into p (-1 on failure), take n written bytes at p, hear
 * of progress. */
EM_JS(int, js_read, (void* p, size_t cap), { return Module.hooks.read(HEAPU8, p, cap); })
EM_JS(int, js_rewind, (void), { return Module.hooks.rewind(); })
EM_JS(int, js_write, (const void* p, size_t n), { return Module.hooks.write(HEAPU8, p, n); })
EM_JS(void, js_progress, (double done), { Module.hooks.progress(done); })

static huff_info info;
static uint64_t counts[256];
/* Which bytes are counted: none, those read, or those written. */
static enum { COUNT_NONE, COUNT_READS, COUNT_WRITES } counting;
static const char* reason;

static void count(const uint8_t* p, size_t n) {
  /* Four tables, so that runs of one value do not wait on one counter. */
  static uint32_t t[4][256];
  size_t i = 0;
  memset(t, 0, sizeof t);
  for (; i + 4 <= n; i += 4) {
    t[0][p[i]]++;
    t[1][p[i + 1]]++;
    t[2][p[i + 2]]++;
    t[3][p[i + 3]]++;
  }
  for (; i < n; i++) t[0][p[i]]++;
  for (int v = 0; v < 256; v++) counts[v] += (uint64_t)t[0][v] + t[1][v] + t[2][v] + t[3][v];
}

static int read_cb(void* context, void* buf, size_t capacity, size_t* got) {
  (void)context;
  int n = js_read(buf, capacity);
  if (n < 0) return 1;
  *got = (size_t)n;
  if (counting == COUNT_READS) count((const uint8_t*)buf, (size_t)n);
  return 0;
}

static int write_cb(void* context, const void* p, size_t n) {
  (void)context;
  if (counting == COUNT_WRITES) count((const uint8_t*)p, n);
  return js_write(p, n);
}

static void progress_cb(void* context, uint64_t done) {
  (void)context;
  js_progress((double)done);
}

/* The one place a failure becomes words: the library's whole message,
 * with its figures, as the programs print it after the file's name. It is
 * given the context that failed, if any, and keeps a copy, since the
 * context is freed before the worker asks for it. */
static char reason_text[HUFF_MESSAGE_SIZE];

static const char* reason_for(const huff_compressor* c, const huff_decompressor* d, huff_status s) {
  const char* m = c != NULL ? huff_compressor_message(c) : d != NULL ? huff_decompressor_message(d) : "";
  if (m[0] == '\0') m = huff_status_name(s);
  strncpy(reason_text, m, sizeof reason_text - 1);
  reason_text[sizeof reason_text - 1] = '\0';
  return reason_text;
}

/* Compresses the worker's file in two passes, writing the archive through
 * js_write; the header, code table and the input's counts are kept for
 * the web_info_* functions. */
EMSCRIPTEN_KEEPALIVE huff_status web_compress(void) {
  huff_compressor* c = huff_compressor_create(NULL);
  huff_status s;
  if (c == NULL) {
    reason = reason_for(NULL, NULL, HUFF_NO_MEMORY);
    return HUFF_NO_MEMORY;
  }
  huff_compressor_set_progress(c, progress_cb, NULL);
  memset(counts, 0, sizeof counts);
  huff_info_init(&info);
  counting = COUNT_READS;
  s = huff_compressor_count(c, read_cb, NULL);
  counting = COUNT_NONE;
  if (s == HUFF_OK) s = huff_compressor_info(c, &info);
  if (s == HUFF_OK && js_rewind() != 0) s = HUFF_READ_ERROR;
  if (s == HUFF_OK) s = huff_compressor_encode(c, read_cb, NULL, write_cb, NULL);
  reason = s == HUFF_OK ? "" : reason_for(c, NULL, s);
  huff_compressor_free(c);
  return s;
}

/* What the first n bytes of an archive at p say: the header and code table
 * only, nothing decoded. */
EMSCRIPTEN_KEEPALIVE huff_status web_read_info(const void* p, size_t n) {
  huff_status s;
  memset(counts, 0, sizeof counts);
  huff_info_init(&info);
  s = huff_read_info_ex(p, n, &info, reason_text, sizeof reason_text);
  reason = reason_text;
  return s;
}

/* Restores the worker's file, writing through js_write, unless it
 * declares more than max_length bytes; the restored bytes' counts are kept
 * for web_count. */
EMSCRIPTEN_KEEPALIVE huff_status web_decompress(double max_length) {
  huff_options opt;
  huff_decompressor* d;
  huff_status s;
  huff_options_init(&opt);
  opt.max_length = (uint64_t)max_length;
  d = huff_decompressor_create(&opt);
  if (d == NULL) {
    reason = reason_for(NULL, NULL, HUFF_NO_MEMORY);
    return HUFF_NO_MEMORY;
  }
  huff_decompressor_set_progress(d, progress_cb, NULL);
  memset(counts, 0, sizeof counts);
  huff_info_init(&info);
  s = huff_decompressor_read_header(d, read_cb, NULL, &info);
  counting = COUNT_WRITES;
  if (s == HUFF_OK) s = huff_decompressor_decode(d, write_cb, NULL);
  counting = COUNT_NONE;
  reason = s == HUFF_OK ? "" : reason_for(NULL, d, s);
  huff_decompressor_free(d);
  return s;
}

/* The same on buffers in the module's memory, for measuring the codec
 * alone: the result stays until web_free_result. */
static void* result;
static size_t result_n;

EMSCRIPTEN_KEEPALIVE huff_status web_compress_buffer(const void* p, size_t n) {
  huff_free(result);
  result = NULL;
  return huff_compress(p, n, &result, &result_n, NULL);
}

EMSCRIPTEN_KEEPALIVE huff_status web_decompress_buffer(const void* p, size_t n) {
  huff_free(result);
  result = NULL;
  return huff_decompress(p, n, &result, &result_n, NULL);
}

EMSCRIPTEN_KEEPALIVE void* web_result(void) { return result; }
EMSCRIPTEN_KEEPALIVE double web_result_size(void) { return (double)result_n; }
EMSCRIPTEN_KEEPALIVE void web_free_result(void) {
  huff_free(result);
  result = NULL;
  result_n = 0;
}

EMSCRIPTEN_KEEPALIVE const char* web_reason(void) { return reason ? reason : ""; }
EMSCRIPTEN_KEEPALIVE const char* web_version(void) { return huff_version_string(); }
// The declared length in two halves: a double would round it beyond 2^53.
EMSCRIPTEN_KEEPALIVE uint32_t web_info_length_high(void) { return (uint32_t)(info.length >> 32); }
EMSCRIPTEN_KEEPALIVE uint32_t web_info_length_low(void) { return (uint32_t)info.length; }
EMSCRIPTEN_KEEPALIVE int web_info_symbols(void) { return info.symbols; }
EMSCRIPTEN_KEEPALIVE double web_info_header_size(void) { return (double)info.header_size; }
EMSCRIPTEN_KEEPALIVE double web_info_archive_size(void) { return (double)info.archive_size; }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_info_present(void) { return info.present; }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_info_code_length(void) { return info.code_length; }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_info_code_bits(void) { return &info.code_bits[0][0]; }
EMSCRIPTEN_KEEPALIVE double web_count(int v) { return (double)counts[v & 255]; }
