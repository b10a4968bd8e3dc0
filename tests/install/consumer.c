/* SPDX-License-Identifier: MIT */
/* A C99 program built against an installed huff (headers and library
 * only): compresses a sample in memory and through a compressor context,
 * restores it, and checks the bytes, the header's figures, a refusal's
 * reason and the version.
 *
 *   cc -std=c99 consumer.c $(pkg-config --cflags --libs huff)
 *   cc -std=c99 -static consumer.c $(pkg-config --static --cflags --libs huff)
 */
#include <huff/huff.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct buffer {
  unsigned char* p;
  size_t n, capacity;
};

static int append(void* context, const void* p, size_t n) {
  struct buffer* b = (struct buffer*)context;
  if (n > b->capacity - b->n) return 1;
  memcpy(b->p + b->n, p, n);
  b->n += n;
  return 0;
}

int main(void) {
  static char text[100000];
  size_t n = 0;
  void* archive = NULL;
  void* restored = NULL;
  size_t archive_n = 0, restored_n = 0;
  struct buffer streamed = {NULL, 0, 0};
  huff_options opt;
  huff_info info;
  huff_compressor* c;
  int ok = 1;
  while (n + 64 < sizeof text)
    n += (size_t)sprintf(text + n, "a line of text that repeats, number %lu\n", (unsigned long)n);

  ok = ok && huff_compress(text, n, &archive, &archive_n, NULL) == HUFF_OK;
  huff_options_init(&opt);
  opt.threads = 2;
  ok = ok && huff_decompress(archive, archive_n, &restored, &restored_n, &opt) == HUFF_OK;
  ok = ok && restored_n == n && memcmp(restored, text, n) == 0;
  huff_info_init(&info);
  ok = ok && huff_read_info(archive, archive_n, &info) == HUFF_OK && info.length == n && info.header_size < archive_n;

  c = huff_compressor_create(&opt);
  streamed.capacity = archive_n;
  streamed.p = malloc(archive_n);
  ok = ok && c != NULL && streamed.p != NULL;
  ok = ok && huff_compressor_count_buffer(c, text, n) == HUFF_OK;
  ok = ok && huff_compressor_encode_buffer(c, text, n, append, &streamed) == HUFF_OK;
  ok = ok && streamed.n == archive_n && memcmp(streamed.p, archive, archive_n) == 0;
  huff_compressor_free(c);

  huff_free(restored);
  ok = ok && huff_decompress("hello", 5, &restored, &restored_n, NULL) == HUFF_NOT_ARCHIVE && restored == NULL;
  ok = ok && strcmp(huff_status_name(HUFF_NOT_ARCHIVE), "not a huff archive") == 0;
  ok = ok && strcmp(huff_version_string(), HUFF_VERSION_STRING) == 0;
  printf("huff %s from C: %lu bytes -> %lu, %d byte values: %s\n", huff_version_string(), (unsigned long)n,
         (unsigned long)archive_n, info.symbols, ok ? "OK" : "FAILED");
  huff_free(archive);
  huff_free(restored);
  free(streamed.p);
  return ok ? 0 : 1;
}
