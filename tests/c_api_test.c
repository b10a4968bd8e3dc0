/* SPDX-License-Identifier: MIT */
/* The C interface from C99: the golden archives to the byte, the exact
 * status of each malformed archive, the options' size field, and the
 * streaming contexts with their callbacks. Prints each failed check and
 * exits nonzero when there was one. */
#include <huff/huff.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond, ...)                                         \
  do {                                                           \
    if (!(cond)) {                                               \
      ++failures;                                                \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                              \
      fputc('\n', stderr);                                       \
    }                                                            \
  } while (0)

#define CHECK_STATUS(got, want, what)                                                              \
  CHECK((got) == (want), "%s: %s (%d), expected %s (%d)", what, huff_status_name(got), (int)(got), \
        huff_status_name(want), (int)(want))

/* A byte string with its length: literals may hold NUL bytes. */
typedef struct bytes {
  const char* p;
  size_t n;
} bytes;
#define B(literal) \
  { literal, sizeof(literal) - 1 }

/* Each input and the exact archive the compressor makes of it. */
static const struct golden {
  const char* name;
  bytes input;
  bytes archive;
  int symbols;
  int header_size;
} golden[] = {
    {"empty", B(""), B("0 0\0"), 0, 3},
    {"aaaa", B("aaaa"), B("4 1a\0\0"), 1, 5},
    {"abracadabra", B("abracadabra"), B("11 5a\0011b\00201c\0040010d\0040011r\003000\xA2\x53\xA2"), 5, 28},
    {"a8b8", B("aaaaaaaabbbbbbbb"), B("16 2a\0010b\0011\0\xFF\0"), 2, 10},
    {"single byte", B("x"), B("1 1x\0\0"), 1, 5},
    {"abb", B("abb"), B("3 2a\0011b\0010\x80"), 2, 9},
    {"digit after chnum", B("1"), B("1 11\0\0"), 1, 5},
    {"0123", B("0123"),
     B("4 40\00210"
       "1\00211"
       "2\00200"
       "3\00201\xB1\0"),
     4, 19},
};

/* Archives refused, each with its one reason. */
static const struct malformed {
  const char* name;
  bytes archive;
  huff_status status;
} malformed[] = {
    {"empty file", B(""), HUFF_HEADER_DAMAGED},
    {"not an archive", B("hello"), HUFF_NOT_ARCHIVE},
    {"a binary file",
     B("\x7f"
       "ELF"),
     HUFF_NOT_ARCHIVE},
    {"white space only", B(" \n"), HUFF_HEADER_DAMAGED},
    {"no byte value count", B("5 "), HUFF_HEADER_DAMAGED},
    {"length over 2^63", B("9223372036854775808 1a\0\0"), HUFF_LENGTH_OUT_OF_RANGE},
    {"negative length", B("-1 1a\0\0"), HUFF_NEGATIVE_LENGTH},
    {"count 257", B("1 257a\0\0"), HUFF_COUNT_OUT_OF_RANGE},
    {"negative count", B("1 -1a\0\0"), HUFF_COUNT_OUT_OF_RANGE},
    {"no table but a length", B("5 0\0"), HUFF_NO_CODE_TABLE},
    {"byte value twice", B("2 2a\0010a\0011\x40"), HUFF_DUPLICATE_VALUE},
    {"code character 2", B("2 2a\0012b\0011\x40"), HUFF_BAD_CODE_CHARACTER},
    {"equal codes", B("2 3a\0010b\0011c\0011\x40"), HUFF_NOT_PREFIX_CODE},
    {"incomplete code", B("2 2a\0010b\00210\x40"), HUFF_INCOMPLETE_CODE},
    {"no data byte", B("0 0"), HUFF_TRUNCATED},
    {"data cut short", B("11 5a\0011b\00201c\0040010d\0040011r\003000\xA2\x53"), HUFF_TRUNCATED},
    {"table cut short", B("11 5a\0011b\00201c\004"), HUFF_TRUNCATED},
    {"a byte after the data", B("4 1a\0\0\0"), HUFF_TRAILING_BYTES},
    {"padding bits set", B("4 1a\0\x01"), HUFF_NONZERO_PADDING},
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static int same(const void* p, size_t n, bytes want) { return n == want.n && (n == 0 || memcmp(p, want.p, n) == 0); }

static void buffers(void) {
  size_t i;
  for (i = 0; i < COUNT(golden); ++i) {
    const struct golden* g = &golden[i];
    void* out = NULL;
    size_t n = 0;
    huff_info info;
    CHECK_STATUS(huff_compress(g->input.p, g->input.n, &out, &n, NULL), HUFF_OK, g->name);
    CHECK(same(out, n, g->archive), "%s: the archive differs (%lu bytes)", g->name, (unsigned long)n);
    huff_free(out);
    CHECK_STATUS(huff_decompress(g->archive.p, g->archive.n, &out, &n, NULL), HUFF_OK, g->name);
    CHECK(same(out, n, g->input), "%s: restored bytes differ", g->name);
    huff_free(out);
    huff_info_init(&info);
    CHECK_STATUS(huff_read_info(g->archive.p, g->archive.n, &info), HUFF_OK, g->name);
    CHECK(info.length == g->input.n && info.symbols == g->symbols && info.header_size == (uint64_t)g->header_size,
          "%s: info %lu %d %lu", g->name, (unsigned long)info.length, info.symbols, (unsigned long)info.header_size);
  }
  {
    /* abracadabra's codes: a "1", b "01", c "0010", d "0011", r "000". */
    huff_info info;
    huff_info_init(&info);
    huff_read_info(golden[2].archive.p, golden[2].archive.n, &info);
    CHECK(info.present['a'] && info.code_length['a'] == 1 && info.code_bits['a'][0] == 0x80, "code of a");
    CHECK(info.present['c'] && info.code_length['c'] == 4 && info.code_bits['c'][0] == 0x20, "code of c");
    CHECK(!info.present['e'], "e is not in the table");
  }
}

static void refusals(void) {
  size_t i;
  for (i = 0; i < COUNT(malformed); ++i) {
    const struct malformed* m = &malformed[i];
    void* out = &out;
    size_t n = 1;
    CHECK_STATUS(huff_decompress(m->archive.p, m->archive.n, &out, &n, NULL), m->status, m->name);
    CHECK(out == NULL && n == 0, "%s: no output after a refusal", m->name);
    CHECK(huff_status_is_refusal(m->status), "%s", m->name);
  }
  /* 16 bytes that declare 100 GB: refused before anything is allocated. */
  {
    const bytes huge = B("100000000000 1a\0\0");
    huff_options opt;
    void* out = NULL;
    size_t n = 0;
    huff_options_init(&opt);
    opt.max_length = 1 << 20;
    CHECK_STATUS(huff_decompress(huge.p, huge.n, &out, &n, &opt), HUFF_LIMIT_EXCEEDED, "over the limit");
    opt.max_length = 11;
    CHECK_STATUS(huff_decompress(golden[2].archive.p, golden[2].archive.n, &out, &n, &opt), HUFF_OK, "at the limit");
    huff_free(out);
  }
}

static void names_and_arguments(void) {
  huff_options opt;
  unsigned char bigger[sizeof(huff_options) + 8];
  void* out = NULL;
  size_t n = 0;
  CHECK(strcmp(huff_status_name(HUFF_TRUNCATED), "archive is truncated") == 0, "name");
  CHECK(strcmp(huff_status_name(HUFF_NOT_ARCHIVE), "not a huff archive") == 0, "name");
  CHECK(strcmp(huff_status_name((huff_status)999), "unknown status") == 0, "name");
  CHECK(!huff_status_is_refusal(HUFF_OK) && !huff_status_is_refusal(HUFF_LIMIT_EXCEEDED), "not refusals");
  CHECK(strcmp(huff_version_string(), HUFF_VERSION_STRING) == 0, "version %s", huff_version_string());

  CHECK_STATUS(huff_compress(NULL, 3, &out, &n, NULL), HUFF_BAD_ARGUMENT, "no input");
  CHECK_STATUS(huff_compress("abc", 3, NULL, &n, NULL), HUFF_BAD_ARGUMENT, "no output");
  CHECK_STATUS(huff_compress(NULL, 0, &out, &n, NULL), HUFF_OK, "empty input");
  CHECK(same(out, n, golden[0].archive), "empty archive");
  huff_free(out);
  huff_free(NULL);

  /* The size field: too small is refused; a newer header's larger struct is
   * read when the fields this library does not know are zero. */
  huff_options_init(&opt);
  CHECK(opt.size == sizeof opt && opt.threads == 1 && opt.max_length == UINT64_MAX, "defaults");
  opt.size = sizeof opt - 1;
  CHECK_STATUS(huff_compress("abc", 3, &out, &n, &opt), HUFF_BAD_ARGUMENT, "short options");
  CHECK(huff_compressor_create(&opt) == NULL, "short options");
  memset(bigger, 0, sizeof bigger);
  huff_options_init((huff_options*)(void*)bigger);
  ((huff_options*)(void*)bigger)->size = sizeof bigger;
  CHECK_STATUS(huff_compress("abc", 3, &out, &n, (huff_options*)(void*)bigger), HUFF_OK, "longer options");
  huff_free(out);
  bigger[sizeof bigger - 1] = 1;
  CHECK_STATUS(huff_compress("abc", 3, &out, &n, (huff_options*)(void*)bigger), HUFF_BAD_ARGUMENT,
               "a setting this library does not know");
  {
    huff_info info;
    huff_info_init(&info);
    info.size = 8;
    CHECK_STATUS(huff_read_info(golden[1].archive.p, golden[1].archive.n, &info), HUFF_BAD_ARGUMENT, "short info");
  }
}

/* Callbacks over memory. */
typedef struct reader {
  const char* p;
  size_t n, at;
  size_t step;       /* bytes at most per call */
  size_t fail_after; /* fails once this many bytes were read; 0: never */
} reader;

static int read_mem(void* context, void* buf, size_t capacity, size_t* got) {
  reader* r = (reader*)context;
  size_t m = r->n - r->at;
  if (r->fail_after > 0 && r->at >= r->fail_after) return -1;
  if (m > capacity) m = capacity;
  if (r->step > 0 && m > r->step) m = r->step;
  memcpy(buf, r->p + r->at, m);
  r->at += m;
  *got = m;
  return 0;
}

typedef struct writer {
  char* p;
  size_t n, capacity;
  int fail;
} writer;

static int write_mem(void* context, const void* p, size_t n) {
  writer* w = (writer*)context;
  if (w->fail || n > w->capacity - w->n) return 1;
  memcpy(w->p + w->n, p, n);
  w->n += n;
  return 0;
}

static void note_progress(void* context, uint64_t done) { *(uint64_t*)context = done; }

static void streaming(void) {
  enum { size = 300000 };
  static char text[size], arc[size], restored[size];
  void* whole = NULL;
  size_t whole_n = 0;
  size_t i, job;
  uint64_t done = 0;
  huff_options opt;
  huff_compressor* c;
  huff_decompressor* d;
  huff_info info;
  unsigned s = 1;
  for (i = 0; i < size; ++i) {
    s = s * 1103515245u + 12345u;
    text[i] = "  eetaoinshrdlu\n"[(s >> 16) % 16];
  }
  huff_compress(text, size, &whole, &whole_n, NULL);
  huff_options_init(&opt);
  opt.threads = 2;
  c = huff_compressor_create(&opt);
  d = huff_decompressor_create(&opt);
  CHECK(c != NULL && d != NULL, "contexts");
  huff_compressor_set_progress(c, note_progress, &done);
  huff_decompressor_set_progress(d, note_progress, &done);
  /* One context, several jobs: the same archive each time. */
  for (job = 0; job < 2; ++job) {
    reader r1 = {text, size, 0, 7919, 0}, r2 = {text, size, 0, 0, 0};
    writer w = {arc, 0, size, 0};
    writer out = {restored, 0, size, 0};
    reader ra = {arc, 0, 0, 4099, 0};
    done = 0;
    CHECK_STATUS(huff_compressor_count(c, read_mem, &r1), HUFF_OK, "count");
    CHECK(done == size, "progress of counting: %lu", (unsigned long)done);
    huff_info_init(&info);
    CHECK_STATUS(huff_compressor_info(c, &info), HUFF_OK, "info");
    CHECK(info.archive_size == whole_n && info.length == size, "planned size");
    CHECK_STATUS(huff_compressor_encode(c, read_mem, &r2, write_mem, &w), HUFF_OK, "encode");
    CHECK(same(arc, w.n, (bytes){(const char*)whole, whole_n}), "streamed archive as the buffer one");
    ra.n = w.n;
    huff_info_init(&info);
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &ra, &info), HUFF_OK, "read header");
    CHECK(info.length == size, "length from the header");
    done = 0;
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_OK, "decode");
    CHECK(same(restored, out.n, (bytes){text, size}), "restored");
    CHECK(done == size, "progress of decoding");
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_CALL_ORDER, "decode twice");
  }
  {
    /* A failed read, a changed input, a failed write, each followed by a
     * job that works. */
    reader bad = {text, size, 0, 1000, 5000}, r = {text, size, 0, 0, 0};
    writer w = {arc, 0, size, 0};
    CHECK_STATUS(huff_compressor_count(c, read_mem, &bad), HUFF_READ_ERROR, "read fails");
    CHECK_STATUS(huff_compressor_count_buffer(c, text, size), HUFF_OK, "count after a failure");
    text[size / 2] ^= 1;
    CHECK_STATUS(huff_compressor_encode_buffer(c, text, size, write_mem, &w), HUFF_INPUT_CHANGED, "changed input");
    text[size / 2] ^= 1;
    w.n = 0;
    w.fail = 1;
    CHECK_STATUS(huff_compressor_count(c, read_mem, &r), HUFF_OK, "count");
    CHECK_STATUS(huff_compressor_encode_buffer(c, text, size, write_mem, &w), HUFF_WRITE_ERROR, "write fails");
    w.fail = 0;
    huff_compressor_count_buffer(c, "xyz", 3);
    huff_compressor_reset(c);
    CHECK_STATUS(huff_compressor_count_buffer(c, text, size), HUFF_OK, "count after reset");
    CHECK_STATUS(huff_compressor_encode_buffer(c, text, size, write_mem, &w), HUFF_OK, "encode after reset");
    CHECK(same(arc, w.n, (bytes){(const char*)whole, whole_n}), "the archive after failures");
  }
  {
    reader bad = {golden[2].archive.p, golden[2].archive.n - 1, 0, 0, 0};
    reader good = {golden[2].archive.p, golden[2].archive.n, 0, 0, 0};
    writer out = {restored, 0, size, 0};
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_CALL_ORDER, "decode without a header");
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &bad, NULL), HUFF_OK, "header of a cut archive");
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_TRUNCATED, "cut archive");
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &good, NULL), HUFF_OK, "next header");
    huff_decompressor_reset(d);
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_CALL_ORDER, "decode after reset");
  }
  {
    /* Into the caller's memory: refused below the length, before anything
     * is written; exactly the length written otherwise, none past it. */
    reader ra = {(const char*)whole, whole_n, 0, 0, 0};
    size_t written = 7;
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, &written), HUFF_CALL_ORDER,
                 "decode into memory without a header");
    CHECK(written == 0, "nothing written without a header");
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &ra, NULL), HUFF_OK, "header");
    memset(restored, '#', size);
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size - 1, &written), HUFF_LIMIT_EXCEEDED,
                 "room below the length");
    CHECK(written == 0 && restored[0] == '#' && restored[size - 2] == '#', "nothing written below the length");
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, &written), HUFF_CALL_ORDER,
                 "the job ends with a refusal");
    ra.at = 0;
    done = 0;
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &ra, NULL), HUFF_OK, "header again");
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, &written), HUFF_OK, "decode into memory");
    CHECK(written == size && same(restored, written, (bytes){text, size}), "restored into memory");
    CHECK(done == size, "progress of decoding into memory");
    CHECK_STATUS(huff_decompressor_decode_into(d, NULL, 0, &written), HUFF_CALL_ORDER, "decode into memory twice");
    CHECK_STATUS(huff_decompressor_decode_into(d, NULL, 1, &written), HUFF_BAD_ARGUMENT, "no memory");
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, NULL), HUFF_BAD_ARGUMENT, "no count");
  }
  huff_compressor_free(c);
  huff_decompressor_free(d);
  huff_compressor_free(NULL);
  huff_decompressor_free(NULL);
  huff_free(whole);
}

int main(void) {
  buffers();
  refusals();
  names_and_arguments();
  streaming();
  if (failures > 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("C interface: all checks passed\n");
  return 0;
}
