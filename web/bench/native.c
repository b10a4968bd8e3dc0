/* SPDX-License-Identifier: MIT */
/* The native library's speed on one thread, through the same C interface
 * the page uses: the best of `reps` runs of huff_compress and
 * huff_decompress over the file named, in MB/s of uncompressed data.
 *
 *   native FILE [reps]      prints: compress_MBps restore_MBps archive_bytes */
#define _POSIX_C_SOURCE 199309L
#include <huff/huff.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  FILE* f;
  long size;
  unsigned char* data;
  void* arc = NULL;
  void* out = NULL;
  size_t arc_n = 0, out_n = 0;
  double best_c = 1e30, best_d = 1e30;
  int reps = argc > 2 ? atoi(argv[2]) : 5;
  if (argc < 2 || (f = fopen(argv[1], "rb")) == NULL) return 2;
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc((size_t)size + 1);
  if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) return 2;
  fclose(f);
  for (int r = 0; r < reps; r++) {
    double t0 = now(), t1, t2;
    huff_free(arc);
    huff_free(out);
    if (huff_compress(data, (size_t)size, &arc, &arc_n, NULL) != HUFF_OK) return 1;
    t1 = now();
    if (huff_decompress(arc, arc_n, &out, &out_n, NULL) != HUFF_OK) return 1;
    t2 = now();
    if (out_n != (size_t)size || memcmp(out, data, out_n) != 0) return 1;
    if (t1 - t0 < best_c) best_c = t1 - t0;
    if (t2 - t1 < best_d) best_d = t2 - t1;
  }
  printf("%.1f %.1f %zu\n", (double)size / 1e6 / best_c, (double)size / 1e6 / best_d, arc_n);
  huff_free(arc);
  huff_free(out);
  free(data);
  return 0;
}
