/* SPDX-License-Identifier: MIT */
/* The C interface from C99: the golden archives to the byte, the exact
 * status of each malformed archive, the structures' size fields, the
 * streaming contexts with their callbacks, calls from inside those
 * callbacks, and the messages. Prints each failed check and exits nonzero
 * when there was one. */
#include <huff/huff.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* Wrapped in do/while(0) so that it acts as one statement after an unbraced if or for, as in the
   loop over statuses in names_and_arguments(). The variadic tail is a printf format with its
   arguments. It is printed after the file, the line and the text of the failed condition. The
   program goes on after a failure, so one run reports every failed check. */
#define CHECK(cond, ...)                                         \
  do {                                                           \
    if (!(cond)) {                                               \
      ++failures;                                                \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                              \
      fputc('\n', stderr);                                       \
    }                                                            \
  } while (0)

/* `got` is evaluated once into got_, so a call such as huff_compress runs only once. Its status is
   still used three times: in the comparison and twice in the message. Each status is printed both
   by name and by number, so an unnamed value still shows. */
#define CHECK_STATUS(got, want, what)                                                                   \
  do {                                                                                                  \
    const huff_status got_ = (got);                                                                     \
    CHECK(got_ == (want), "%s: %s: %s (%d), expected %s (%d)", what, #got, huff_status_name(got_), (int)got_, \
          huff_status_name(want), (int)(want));                                                         \
  } while (0)

/* A byte string with its length: literals may hold NUL bytes. */
typedef struct bytes {
  const char* p;
  size_t n;
} bytes;
/* sizeof on a string literal counts the terminating NUL, hence the -1. B("0 0\0") gives {p, 4},
   and the NUL written inside the literal stays as data. It works only on literals, not on
   pointers, where sizeof would give the pointer's size. */
#define B(literal) \
  { literal, sizeof(literal) - 1 }

/* Each input and the exact archive the compressor makes of it. */
static const struct golden {
  const char* name;
  bytes input;
  /* Compared byte for byte with what huff_compress returns, so any change in the bytes the
     compressor writes fails buffers(). */
  bytes archive;
  /* The number of distinct byte values in the header's table, compared with info.symbols. */
  int symbols;
  /* Bytes before the data field, compared with info.header_size after a cast to uint64_t. */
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
  /* The one status huff_decompress must return. refusals() also requires huff_status_is_refusal to
     be true for it. */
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

/* Element count of a true array. Given a pointer it would give a wrong figure, so it is used only
   on golden and malformed. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* An empty want matches only n == 0, and then memcmp is skipped, so a NULL p from an empty result
   is never passed to it. */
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
    /* Each buffer the library allocated goes back through huff_free before out is reused by the
       next call. */
    huff_free(out);
    CHECK_STATUS(huff_decompress(g->archive.p, g->archive.n, &out, &n, NULL), HUFF_OK, g->name);
    CHECK(same(out, n, g->input), "%s: restored bytes differ", g->name);
    huff_free(out);
    /* Sets the info's size field, which the read checks. names_and_arguments() shows that a size
       of 8 is refused. */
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
    /* Code bits start at the top bit of the first byte: "1" is 0x80, and "0010" is 0x20. */
    CHECK(info.present['a'] && info.code_length['a'] == 1 && info.code_bits['a'][0] == 0x80, "code of a");
    CHECK(info.present['c'] && info.code_length['c'] == 4 && info.code_bits['c'][0] == 0x20, "code of c");
    CHECK(!info.present['e'], "e is not in the table");
  }
  {
    /* The longest length a header may declare, and one more. */
    const bytes longest = B("9223372036854775807 1a\0\0"), over = B("9223372036854775808 1a\0\0");
    huff_info info;
    huff_info_init(&info);
    CHECK_STATUS(huff_read_info(longest.p, longest.n, &info), HUFF_OK, "2^63 - 1 bytes");
    /* INT64_MAX is 2^63 - 1, the largest length accepted. One more, in `over`, is refused with
       HUFF_LENGTH_OUT_OF_RANGE instead of being read. */
    CHECK(info.length == (uint64_t)INT64_MAX && info.symbols == 1, "length %lu", (unsigned long)info.length);
    CHECK_STATUS(huff_read_info(over.p, over.n, &info), HUFF_LENGTH_OUT_OF_RANGE, "2^63 bytes");
  }
}

static void refusals(void) {
  size_t i;
  for (i = 0; i < COUNT(malformed); ++i) {
    const struct malformed* m = &malformed[i];
    /* out points at itself and n is 1, so both start as non-null and nonzero. The check below then
       shows that a refusal clears them, rather than leaving whatever the caller had. */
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
    /* 1 MiB, far below the 100000000000 bytes declared. The refusal must come from the header
       alone, before any allocation of that size. */
    opt.max_length = 1 << 20;
    CHECK_STATUS(huff_decompress(huge.p, huge.n, &out, &n, &opt), HUFF_LIMIT_EXCEEDED, "over the limit");
    /* abracadabra restores to 11 bytes, so a limit equal to the length passes: the limit is
       inclusive. */
    opt.max_length = 11;
    CHECK_STATUS(huff_decompress(golden[2].archive.p, golden[2].archive.n, &out, &n, &opt), HUFF_OK, "at the limit");
    huff_free(out);
  }
}

static void names_and_arguments(void) {
  huff_options opt;
  /* Room for a huff_options from a newer header: 8 bytes past the struct this library knows. Used
     to check how the size field treats bytes it does not know. */
  unsigned char bigger[sizeof(huff_options) + 8];
  void* out = NULL;
  size_t n = 0;
  CHECK(strcmp(huff_status_name(HUFF_TRUNCATED), "archive is truncated") == 0, "name");
  CHECK(strcmp(huff_status_name(HUFF_NOT_ARCHIVE), "not a huff archive") == 0, "name");
  /* 999 is no status, and it gets a fixed name rather than a null or garbage pointer. */
  CHECK(strcmp(huff_status_name((huff_status)999), "unknown status") == 0, "name");
  {
    /* 1 to 31 are refusals, also those no release gives yet. */
    int s;
    /* Runs from -1 through 63. The expected result is true exactly for 1 to 31, so HUFF_OK (0),
       negative values and 32 upward must not count as refusals. */
    for (s = -1; s < 64; ++s)
      CHECK(!huff_status_is_refusal((huff_status)s) == (s < 1 || s > 31), "huff_status_is_refusal(%d)", s);
  }
  CHECK(strcmp(huff_version_string(), HUFF_VERSION_STRING) == 0, "version %s", huff_version_string());

  /* A NULL input with a nonzero length is refused. Two calls below, NULL with length 0 counts as
     empty input and gives the empty archive. */
  CHECK_STATUS(huff_compress(NULL, 3, &out, &n, NULL), HUFF_BAD_ARGUMENT, "no input");
  CHECK_STATUS(huff_compress("abc", 3, NULL, &n, NULL), HUFF_BAD_ARGUMENT, "no output");
  CHECK_STATUS(huff_compress(NULL, 0, &out, &n, NULL), HUFF_OK, "empty input");
  CHECK(same(out, n, golden[0].archive), "empty archive");
  huff_free(out);
  /* NULL is accepted and does nothing, as with free(NULL). */
  huff_free(NULL);

  /* The size field: too small is refused; a newer header's larger struct is
   * read when the fields this library does not know are zero. */
  huff_options_init(&opt);
  /* Defaults: size filled in, one thread, and max_length at UINT64_MAX, so no length is over the
     limit. */
  CHECK(opt.size == sizeof opt && opt.threads == 1 && opt.max_length == UINT64_MAX, "defaults");
  opt.size = HUFF_OPTIONS_SIZE_V1 - 1;
  CHECK_STATUS(huff_compress("abc", 3, &out, &n, &opt), HUFF_BAD_ARGUMENT, "short options");
  CHECK(huff_compressor_create(&opt) == NULL, "short options");
  memset(bigger, 0, sizeof bigger);
  /* init writes only sizeof(huff_options) bytes. The zeroed tail stays zero until the size field
     is set to the whole array. */
  huff_options_init((huff_options*)(void*)bigger);
  ((huff_options*)(void*)bigger)->size = sizeof bigger;
  CHECK_STATUS(huff_compress("abc", 3, &out, &n, (huff_options*)(void*)bigger), HUFF_OK, "longer options");
  huff_free(out);
  /* The last byte lies past every field this library knows. Setting it turns the same call into
     HUFF_BAD_ARGUMENT, so a setting it cannot read is refused rather than ignored. */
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
  /* n is the total length and `at` the bytes handed out so far; at == n means end of input. */
  size_t n, at;
  size_t step;       /* bytes at most per call */
  size_t fail_after; /* fails once this many bytes were read; 0: never */
} reader;

/* Returns 0 with *got bytes copied, where 0 bytes marks the end, or -1 for a failure, which the
   library reports as HUFF_READ_ERROR. Each call hands out at most `capacity`, and at most `step`
   when step is set. */
static int read_mem(void* context, void* buf, size_t capacity, size_t* got) {
  reader* r = (reader*)context;
  size_t m = r->n - r->at;
  /* Checked before any copy, so the failing call copies nothing and leaves `at` as it was. With
     step 1000 and fail_after 5000, five calls succeed and the sixth fails. */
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

/* Nonzero means a failed write, reported as HUFF_WRITE_ERROR. The room test subtracts w->n from
   capacity, which cannot wrap, because n only grows by amounts that fit. */
static int write_mem(void* context, const void* p, size_t n) {
  writer* w = (writer*)context;
  if (w->fail || n > w->capacity - w->n) return 1;
  memcpy(w->p + w->n, p, n);
  w->n += n;
  return 0;
}

/* Keeps only the latest count. The checks compare that last value with the input's length. */
static void note_progress(void* context, uint64_t done) { *(uint64_t*)context = done; }

/* Says, once, that it read one byte more than it was asked for; then
 * ends. */
static int read_too_much(void* context, void* buf, size_t capacity, size_t* got) {
  /* The first call fills `capacity` bytes but reports capacity + 1, one byte past the buffer;
     later calls report the end. Both count and read_header must refuse this with
     HUFF_BAD_ARGUMENT. */
  int* calls = (int*)context;
  memset(buf, 'x', capacity);
  *got = (*calls)++ == 0 ? capacity + 1 : 0;
  return 0;
}

static void streaming(void) {
  enum { size = 300000 };
  /* Static storage keeps these 900000 bytes off the stack. */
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
    /* A fixed linear congruential step with a fixed seed, so every run builds the same text.
       Taking bits 16 and up, mod 16, picks one of the 16 characters. The doubled space and e make
       those twice as likely as the rest, so the text uses more than one code length. */
    s = s * 1103515245u + 12345u;
    text[i] = "  eetaoinshrdlu\n"[(s >> 16) % 16];
  }
  /* The archive from the buffer call. Every streamed archive below must match it byte for byte. */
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
    /* count reads in pieces of at most 7919 bytes, while encode reads as much as it is offered.
       The archive must not depend on how the input was split into reads. */
    reader r1 = {text, size, 0, 7919, 0}, r2 = {text, size, 0, 0, 0};
    writer w = {arc, 0, size, 0};
    writer out = {restored, 0, size, 0};
    /* Its length is set once the archive has been written into arc. */
    reader ra = {arc, 0, 0, 4099, 0};
    done = 0;
    CHECK_STATUS(huff_compressor_count(c, read_mem, &r1), HUFF_OK, "count");
    CHECK(done == size, "progress of counting: %lu", (unsigned long)done);
    huff_info_init(&info);
    CHECK_STATUS(huff_compressor_info(c, &info), HUFF_OK, "info");
    /* The size planned from the counts alone must equal the size of the archive the buffer call
       made. */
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
    /* One header allows one decode. The finished job refuses a second. */
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_CALL_ORDER, "decode twice");
  }
  {
    /* A failed read, a changed input, a failed write, each followed by a
     * job that works. */
    reader bad = {text, size, 0, 1000, 5000}, r = {text, size, 0, 0, 0};
    writer w = {arc, 0, size, 0};
    /* Fails on the sixth read of 1000 bytes. */
    CHECK_STATUS(huff_compressor_count(c, read_mem, &bad), HUFF_READ_ERROR, "read fails");
    /* The failed count leaves nothing in the way of a new one. */
    CHECK_STATUS(huff_compressor_count_buffer(c, text, size), HUFF_OK, "count after a failure");
    /* Flips the lowest bit of one byte between count and encode. encode finds the bytes no longer
       match the counts and refuses them. The second XOR puts the byte back. */
    text[size / 2] ^= 1;
    CHECK_STATUS(huff_compressor_encode_buffer(c, text, size, write_mem, &w), HUFF_INPUT_CHANGED, "changed input");
    text[size / 2] ^= 1;
    w.n = 0;
    w.fail = 1;
    CHECK_STATUS(huff_compressor_count(c, read_mem, &r), HUFF_OK, "count");
    CHECK_STATUS(huff_compressor_encode_buffer(c, text, size, write_mem, &w), HUFF_WRITE_ERROR, "write fails");
    w.fail = 0;
    {
      /* A read callback that claims more than the room it was given. */
      int calls = 0;
      CHECK_STATUS(huff_compressor_count(c, read_too_much, &calls), HUFF_BAD_ARGUMENT, "count, a read past the room");
      calls = 0;
      CHECK_STATUS(huff_decompressor_read_header(d, read_too_much, &calls, NULL), HUFF_BAD_ARGUMENT,
                   "header, a read past the room");
    }
    /* "xyz" is counted, then dropped by reset. The next count of text starts from nothing and must
       give exactly `whole`. */
    huff_compressor_count_buffer(c, "xyz", 3);
    huff_compressor_reset(c);
    CHECK_STATUS(huff_compressor_count_buffer(c, text, size), HUFF_OK, "count after reset");
    CHECK_STATUS(huff_compressor_encode_buffer(c, text, size, write_mem, &w), HUFF_OK, "encode after reset");
    CHECK(same(arc, w.n, (bytes){(const char*)whole, whole_n}), "the archive after failures");
  }
  {
    /* The archive without its last byte. The header still reads in full, so the cut only shows
       when decode reaches the data: HUFF_TRUNCATED. */
    reader bad = {golden[2].archive.p, golden[2].archive.n - 1, 0, 0, 0};
    reader good = {golden[2].archive.p, golden[2].archive.n, 0, 0, 0};
    writer out = {restored, 0, size, 0};
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_CALL_ORDER, "decode without a header");
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &bad, NULL), HUFF_OK, "header of a cut archive");
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_TRUNCATED, "cut archive");
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &good, NULL), HUFF_OK, "next header");
    /* A header that was read fully is still dropped by reset, so decode has no job. */
    huff_decompressor_reset(d);
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &out), HUFF_CALL_ORDER, "decode after reset");
  }
  {
    /* Into the caller's memory: refused below the length, before anything
     * is written; exactly the length written otherwise, none past it. */
    reader ra = {(const char*)whole, whole_n, 0, 0, 0};
    /* Starts nonzero, so the check shows that a refusal writes 0 to it. */
    size_t written = 7;
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, &written), HUFF_CALL_ORDER,
                 "decode into memory without a header");
    CHECK(written == 0, "nothing written without a header");
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &ra, NULL), HUFF_OK, "header");
    memset(restored, '#', size);
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size - 1, &written), HUFF_LIMIT_EXCEEDED,
                 "room below the length");
    CHECK(written == 0 && restored[0] == '#' && restored[size - 2] == '#', "nothing written below the length");
    /* The limit refusal ended the job. Even the full room is refused until a new header is read. */
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, &written), HUFF_CALL_ORDER,
                 "the job ends with a refusal");
    ra.at = 0;
    done = 0;
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &ra, NULL), HUFF_OK, "header again");
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, &written), HUFF_OK, "decode into memory");
    CHECK(written == size && same(restored, written, (bytes){text, size}), "restored into memory");
    CHECK(done == size, "progress of decoding into memory");
    /* No job is left after the decode above, and NULL with room 0 is a valid pair, so the refusal
       is about call order. With room 1, NULL is reported as a bad argument first, though there is
       still no job. */
    CHECK_STATUS(huff_decompressor_decode_into(d, NULL, 0, &written), HUFF_CALL_ORDER, "decode into memory twice");
    CHECK_STATUS(huff_decompressor_decode_into(d, NULL, 1, &written), HUFF_BAD_ARGUMENT, "no memory");
    CHECK_STATUS(huff_decompressor_decode_into(d, restored, size, NULL), HUFF_BAD_ARGUMENT, "no count");
  }
  huff_compressor_free(c);
  huff_decompressor_free(d);
  /* NULL contexts are accepted by both free calls. */
  huff_compressor_free(NULL);
  huff_decompressor_free(NULL);
  huff_free(whole);
}

/* The structures at their first release's size, and larger: the library
 * reads and writes only the fields within `size`. */
static void sizes(void) {
  const bytes arc = golden[2].archive; /* abracadabra: 11 bytes */
  void* out = NULL;
  size_t n = 0;
  {
    /* Options of the first size, alone in their block: a read past them
     * is caught by the sanitizers. */
    huff_options* first = (huff_options*)malloc(HUFF_OPTIONS_SIZE_V1);
    CHECK(first != NULL, "memory");
    if (first == NULL) return;
    first->size = HUFF_OPTIONS_SIZE_V1;
    first->threads = 1;
    /* One below the 11 bytes declared. The refusal shows that max_length was read from the short
       block. */
    first->max_length = 10;
    CHECK_STATUS(huff_decompress(arc.p, arc.n, &out, &n, first), HUFF_LIMIT_EXCEEDED, "first options, limit read");
    first->max_length = 11;
    CHECK_STATUS(huff_decompress(arc.p, arc.n, &out, &n, first), HUFF_OK, "first options");
    huff_free(out);
    first->size = HUFF_OPTIONS_SIZE_V1 - 1;
    CHECK_STATUS(huff_decompress(arc.p, arc.n, &out, &n, first), HUFF_BAD_ARGUMENT, "options below the first size");
    free(first);
  }
  {
    /* Options of a later header: more fields, zero, are fine. */
    union {
      huff_options opt;
      unsigned char b[sizeof(huff_options) + 16];
    } later;
    memset(&later, 0, sizeof later);
    huff_options_init(&later.opt);
    /* The whole union, 16 bytes past what this library knows. The memset above left those bytes
       zero. */
    later.opt.size = sizeof later;
    later.opt.max_length = 10;
    CHECK_STATUS(huff_decompress(arc.p, arc.n, &out, &n, &later.opt), HUFF_LIMIT_EXCEEDED, "later options");
  }
  {
    /* An info of the first size, alone in its block: nothing is written
     * past it, by any of the calls that fill one. */
    huff_info* first = (huff_info*)malloc(HUFF_INFO_SIZE_V1);
    huff_compressor* c = huff_compressor_create(NULL);
    huff_decompressor* d = huff_decompressor_create(NULL);
    reader r = {arc.p, arc.n, 0, 0, 0};
    CHECK(first != NULL && c != NULL && d != NULL, "memory");
    if (first == NULL || c == NULL || d == NULL) return;
    /* Cleared again before each fill, so a field left over from the call before cannot make the
       next check pass. */
    memset(first, 0, HUFF_INFO_SIZE_V1);
    first->size = HUFF_INFO_SIZE_V1;
    CHECK_STATUS(huff_read_info(arc.p, arc.n, first), HUFF_OK, "first info");
    CHECK(first->length == 11 && first->symbols == 5 && first->code_length['c'] == 4, "first info's fields");
    CHECK_STATUS(huff_compressor_count_buffer(c, "abracadabra", 11), HUFF_OK, "count");
    memset(first, 0, HUFF_INFO_SIZE_V1);
    first->size = HUFF_INFO_SIZE_V1;
    CHECK_STATUS(huff_compressor_info(c, first), HUFF_OK, "first info from a compressor");
    CHECK(first->archive_size == arc.n && first->code_bits['c'][0] == 0x20, "first info's fields");
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &r, first), HUFF_OK, "first info from a decompressor");
    /* 28 matches golden[2]'s header_size. This info was also filled by a call that takes a short
       info. */
    CHECK(first->header_size == 28, "first info's fields");
    first->size = HUFF_INFO_SIZE_V1 - 1;
    CHECK_STATUS(huff_read_info(arc.p, arc.n, first), HUFF_BAD_ARGUMENT, "info below the first size");
    free(first);
    huff_compressor_free(c);
    huff_decompressor_free(d);
  }
  {
    /* An info of a later header: the fields this library does not know
     * are left as they were. */
    union {
      huff_info info;
      unsigned char b[sizeof(huff_info) + 16];
    } later;
    size_t i, kept = 0;
    /* 0xab marks every byte. The loop below counts the marks left past sizeof(huff_info), and all
       16 must survive. */
    memset(&later, 0xab, sizeof later);
    later.info.size = sizeof later;
    CHECK_STATUS(huff_read_info(arc.p, arc.n, &later.info), HUFF_OK, "later info");
    CHECK(later.info.length == 11 && later.info.symbols == 5 && !later.info.present['e'], "later info's fields");
    for (i = sizeof(huff_info); i < sizeof later; ++i) kept += later.b[i] == 0xab;
    CHECK(kept == 16 && later.info.size == sizeof later, "fields past those known: %lu kept", (unsigned long)kept);
  }
}

/* The whole message of each failure, with its figures. */
static void messages(void) {
  /* A length of 5 with no code table, refused with HUFF_NO_CODE_TABLE. */
  const bytes no_table = B("5 0\0");
  char m[HUFF_MESSAGE_SIZE];
  void* out = NULL;
  size_t n = 0;
  huff_options opt;
  huff_info info;
  huff_status s = HUFF_OK;
  huff_decompressor* d;
  huff_compressor* c;
  reader r = {no_table.p, no_table.n, 0, 0, 0};

  CHECK_STATUS(huff_decompress_ex(no_table.p, no_table.n, &out, &n, NULL, m, sizeof m), HUFF_NO_CODE_TABLE, "ex");
  CHECK(strcmp(m, "archive has no code table but a length of 5") == 0, "message: %s", m);
  /* The status's name is its message without the figure. */
  CHECK(strcmp(huff_status_name(HUFF_NO_CODE_TABLE), "archive has no code table but a length of") == 0, "name");
  /* With room for 8 bytes, the message keeps 7 characters and a NUL, leaving "archive". */
  CHECK_STATUS(huff_decompress_ex(no_table.p, no_table.n, &out, &n, NULL, m, 8), HUFF_NO_CODE_TABLE, "cut");
  CHECK(strcmp(m, "archive") == 0, "message cut to 8 bytes: %s", m);
  /* No buffer for the message: the message is skipped, and the status is returned all the same. */
  CHECK_STATUS(huff_decompress_ex(no_table.p, no_table.n, &out, &n, NULL, NULL, 99), HUFF_NO_CODE_TABLE, "no room");
  huff_info_init(&info);
  CHECK_STATUS(huff_read_info_ex(no_table.p, no_table.n, &info, m, sizeof m), HUFF_NO_CODE_TABLE, "info ex");
  CHECK(strcmp(m, "archive has no code table but a length of 5") == 0, "message: %s", m);
  CHECK_STATUS(huff_read_info_ex(golden[2].archive.p, golden[2].archive.n, &info, m, sizeof m), HUFF_OK, "info");
  /* Success leaves an empty message, not the one from the failure before. */
  CHECK(m[0] == '\0', "no message after success: %s", m);

  huff_options_init(&opt);
  opt.max_length = 3;
  CHECK_STATUS(huff_decompress_ex(golden[2].archive.p, golden[2].archive.n, &out, &n, &opt, m, sizeof m),
               HUFF_LIMIT_EXCEEDED, "limit");
  CHECK(strcmp(m, "archive declares 11 bytes, more than the limit of 3") == 0, "message: %s", m);
  opt.max_length = UINT64_MAX;
  opt.threads = HUFF_MAX_THREADS + 1;
  CHECK_STATUS(huff_compress_ex("abc", 3, &out, &n, &opt, m, sizeof m), HUFF_BAD_ARGUMENT, "threads");
  /* The message must contain the figure 4097 and the name of the limit's macro. */
  CHECK(strstr(m, "4097") != NULL && strstr(m, "HUFF_MAX_THREADS") != NULL, "message: %s", m);
  CHECK_STATUS(huff_compress_ex("abc", 3, &out, &n, NULL, m, sizeof m), HUFF_OK, "compress");
  CHECK(m[0] == '\0', "no message after success: %s", m);
  huff_free(out);

  /* create_ex fills s, so a NULL context caused by a bad option can be told apart from one caused
     by lack of memory. */
  d = huff_decompressor_create_ex(&opt, &s);
  CHECK(d == NULL && s == HUFF_BAD_ARGUMENT, "a bad option told from no memory: %d", (int)s);
  opt.threads = HUFF_MAX_THREADS;
  d = huff_decompressor_create_ex(&opt, &s);
  c = huff_compressor_create_ex(&opt, &s);
  CHECK(d != NULL && c != NULL && s == HUFF_OK, "contexts");
  if (d == NULL || c == NULL) return;
  CHECK(strcmp(huff_decompressor_message(d), "") == 0, "no message before any call");
  CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &r, NULL), HUFF_NO_CODE_TABLE, "read header");
  CHECK(strcmp(huff_decompressor_message(d), "archive has no code table but a length of 5") == 0, "message: %s",
        huff_decompressor_message(d));
  /* The refused header left no job. The writer's context is NULL because the write callback is
     never reached. */
  CHECK_STATUS(huff_decompressor_decode(d, write_mem, NULL), HUFF_CALL_ORDER, "decode");
  CHECK(strlen(huff_decompressor_message(d)) > 0, "a message for the call order");
  {
    /* fail_after 1 with no step: the first read hands out the whole archive and the next one
       fails. */
    reader bad = {golden[2].archive.p, golden[2].archive.n, 0, 0, 1};
    CHECK_STATUS(huff_compressor_count(c, read_mem, &bad), HUFF_READ_ERROR, "read fails");
    CHECK(strcmp(huff_compressor_message(c), "read error") == 0, "message: %s", huff_compressor_message(c));
  }
  CHECK_STATUS(huff_compressor_count_buffer(c, "abc", 3), HUFF_OK, "count");
  /* A successful call clears the message left by the failed one. */
  CHECK(strcmp(huff_compressor_message(c), "") == 0, "no message after success");
  CHECK(strcmp(huff_compressor_message(NULL), "") == 0 && strcmp(huff_decompressor_message(NULL), "") == 0, "NULL");
  huff_decompressor_free(d);
  huff_compressor_free(c);
}

/* What a failed or out-of-order call leaves. */
static void states(void) {
  static char restored[64];
  const bytes arc = golden[2].archive;
  huff_compressor* c = huff_compressor_create(NULL);
  huff_decompressor* d = huff_decompressor_create(NULL);
  huff_info info;
  CHECK(c != NULL && d != NULL, "contexts");
  if (c == NULL || d == NULL) return;
  huff_info_init(&info);
  {
    /* A refused header forgets the one read before. */
    reader r = {arc.p, arc.n, 0, 0, 0};
    writer w = {restored, 0, sizeof restored, 0};
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &r, &info), HUFF_OK, "header");
    /* An info size of 8 makes this second header call fail on its arguments, and that refusal
       drops the header read just before. */
    info.size = 8;
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &r, &info), HUFF_BAD_ARGUMENT, "bad info");
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &w), HUFF_CALL_ORDER, "decode after a refused header");
    CHECK(w.n == 0, "nothing written");
    /* Rewinds the reader, so the archive is read again from its first byte. */
    r.at = 0;
    CHECK_STATUS(huff_decompressor_read_header(d, read_mem, &r, NULL), HUFF_OK, "header");
    /* A missing read callback also drops the good header, so decode is again refused. */
    CHECK_STATUS(huff_decompressor_read_header(d, NULL, &r, NULL), HUFF_BAD_ARGUMENT, "no read callback");
    CHECK_STATUS(huff_decompressor_decode(d, write_mem, &w), HUFF_CALL_ORDER, "decode after a refused header");
  }
  {
    /* A compressor's job starts with a count. */
    writer w = {restored, 0, sizeof restored, 0};
    reader r = {"abc", 3, 0, 0, 0};
    huff_info_init(&info);
    CHECK_STATUS(huff_compressor_info(c, &info), HUFF_CALL_ORDER, "info before count");
    CHECK_STATUS(huff_compressor_encode_buffer(c, "", 0, write_mem, &w), HUFF_CALL_ORDER, "encode before count");
    CHECK_STATUS(huff_compressor_encode(c, read_mem, &r, write_mem, &w), HUFF_CALL_ORDER, "encode before count");
    /* The refused calls neither read nor wrote. */
    CHECK(w.n == 0 && r.at == 0, "nothing read or written");
    /* Counting zero bytes starts a job, so info and encode then succeed and give the empty
       archive. */
    CHECK_STATUS(huff_compressor_count_buffer(c, "", 0), HUFF_OK, "count nothing");
    CHECK_STATUS(huff_compressor_info(c, &info), HUFF_OK, "info of nothing");
    CHECK_STATUS(huff_compressor_encode_buffer(c, "", 0, write_mem, &w), HUFF_OK, "encode nothing");
    CHECK(same(restored, w.n, golden[0].archive), "the empty archive");
    /* An encode ends the job, so a second one needs a new count. */
    CHECK_STATUS(huff_compressor_encode_buffer(c, "", 0, write_mem, &w), HUFF_CALL_ORDER, "encode twice");
    CHECK_STATUS(huff_compressor_count_buffer(c, "abc", 3), HUFF_OK, "count");
    huff_compressor_reset(c);
    CHECK_STATUS(huff_compressor_info(c, &info), HUFF_CALL_ORDER, "info after reset");
    CHECK_STATUS(huff_compressor_count_buffer(c, "abc", 3), HUFF_OK, "count");
    /* The failed count also drops the "abc" counted before it, so info is refused. */
    CHECK_STATUS(huff_compressor_count(c, NULL, NULL), HUFF_BAD_ARGUMENT, "no read callback");
    CHECK_STATUS(huff_compressor_info(c, &info), HUFF_CALL_ORDER, "info after a failed count");
  }
  huff_compressor_free(c);
  huff_decompressor_free(d);
}

/* Calls on a context from inside its own callbacks: the ones with a status
 * are refused and change nothing; reset, set_progress and free wait for the
 * running call to return, which finishes as it would have. */
enum probe_action { PROBE_ONLY, PROBE_RESET, PROBE_PROGRESS, PROBE_FREE };

typedef struct probe {
  huff_compressor* c; /* the context whose callbacks these are */
  huff_decompressor* d;
  reader* in;
  writer* out;
  enum probe_action action;
  /* calls counts pokes. expected adds 5 for each poke of a compressor and 3 for each poke of a
     decompressor. refused counts the calls that gave HUFF_CALL_ORDER. wrong counts anything a
     refused call changed. */
  unsigned calls, expected, refused, wrong;
  uint64_t late_progress; /* from a progress callback set from a callback */
} probe;

/* Runs every call that returns a status on whichever context is set, then applies the action. The
   message is copied before and compared after, so a refusal must also leave the context's message
   as it was. */
static void poke(probe* p) {
  /* Room for the refused calls' output. It is static, so it stays valid for the whole run. */
  static char spare[8];
  char before[HUFF_MESSAGE_SIZE];
  size_t written = 0;
  reader r = {"abc", 3, 0, 0, 0};
  writer w = {spare, 0, sizeof spare, 0};
  huff_info info;
  huff_info_init(&info);
  ++p->calls;
  if (p->c != NULL) {
    huff_compressor* c = p->c;
    /* The message is copied before the calls because they could change it. */
    strcpy(before, huff_compressor_message(c));
    p->refused += huff_compressor_count(c, read_mem, &r) == HUFF_CALL_ORDER;
    p->refused += huff_compressor_count_buffer(c, "abc", 3) == HUFF_CALL_ORDER;
    p->refused += huff_compressor_info(c, &info) == HUFF_CALL_ORDER;
    p->refused += huff_compressor_encode(c, read_mem, &r, write_mem, &w) == HUFF_CALL_ORDER;
    p->refused += huff_compressor_encode_buffer(c, "abc", 3, write_mem, &w) == HUFF_CALL_ORDER;
    p->expected += 5;
    p->wrong += strcmp(before, huff_compressor_message(c)) != 0;
    if (p->action == PROBE_RESET) huff_compressor_reset(c);
    if (p->action == PROBE_PROGRESS) huff_compressor_set_progress(c, note_progress, &p->late_progress);
    /* The context is freed while its own call is still running. p->c becomes NULL, so later pokes
       skip the compressor, and the caller can see that the free happened. */
    if (p->action == PROBE_FREE) {
      huff_compressor_free(c);
      p->c = NULL;
    }
  }
  if (p->d != NULL) {
    huff_decompressor* d = p->d;
    strcpy(before, huff_decompressor_message(d));
    p->refused += huff_decompressor_read_header(d, read_mem, &r, &info) == HUFF_CALL_ORDER;
    p->refused += huff_decompressor_decode(d, write_mem, &w) == HUFF_CALL_ORDER;
    p->refused += huff_decompressor_decode_into(d, spare, sizeof spare, &written) == HUFF_CALL_ORDER;
    p->expected += 3;
    p->wrong += strcmp(before, huff_decompressor_message(d)) != 0;
    if (p->action == PROBE_RESET) huff_decompressor_reset(d);
    if (p->action == PROBE_PROGRESS) huff_decompressor_set_progress(d, note_progress, &p->late_progress);
    if (p->action == PROBE_FREE) {
      huff_decompressor_free(d);
      p->d = NULL;
    }
  }
  /* Neither the reader nor the writer given to the refused calls was used,
   * and no info written. */
  p->wrong += r.at != 0 || w.n != 0 || info.length != 0 || written != 0;
}

/* Pokes before each read, then reads from p->in. Every read of the running call becomes a chance
   to call back into the context. */
static int probe_read(void* context, void* buf, size_t capacity, size_t* got) {
  probe* p = (probe*)context;
  poke(p);
  return read_mem(p->in, buf, capacity, got);
}

/* The same for each write, into p->out. */
static int probe_write(void* context, const void* q, size_t n) {
  probe* p = (probe*)context;
  poke(p);
  return write_mem(p->out, q, n);
}

/* The progress count is ignored; only the chance to poke matters. */
static void probe_progress(void* context, uint64_t done) {
  (void)done;
  poke((probe*)context);
}

static void reentry(void) {
  /* Large enough for the decoder to read again while it decodes, with
   * threads. */
  enum { size = 3 << 20 };
  /* 3 MiB each, taken from the heap. */
  char* text = (char*)malloc(size);
  char* restored = (char*)malloc(size);
  void* arc = NULL;
  size_t arc_n = 0, i;
  unsigned s = 7;
  int action;
  huff_options opt;
  CHECK(text != NULL && restored != NULL, "memory");
  if (text == NULL || restored == NULL) return;
  for (i = 0; i < size; ++i) {
    s = s * 1103515245u + 12345u;
    text[i] = "  eetaoinshrdlu\n"[(s >> 16) % 16];
  }
  CHECK_STATUS(huff_compress(text, size, &arc, &arc_n, NULL), HUFF_OK, "compress");
  huff_options_init(&opt);
  opt.threads = 2;
  /* One pass for each action. Each pass builds its own contexts, so a context freed from a
     callback in one pass is never used in the next. */
  for (action = PROBE_ONLY; action <= PROBE_FREE; ++action) {
    char* made = (char*)malloc(arc_n);
    /* Reads of 64 KiB give many read callbacks, and so many pokes, over the 3 MiB input. */
    reader r1 = {text, size, 0, 65536, 0}, r2 = {text, size, 0, 65536, 0};
    reader ra = {NULL, 0, 0, 4099, 0};
    writer w = {NULL, 0, 0, 0}, out = {NULL, 0, size, 0};
    probe p;
    huff_info info;
    /* Zeroes the counters and leaves d NULL, so the compressor's calls poke only the compressor. */
    memset(&p, 0, sizeof p);
    w.p = made;
    w.capacity = arc_n;
    out.p = restored;
    ra.p = (const char*)arc;
    ra.n = arc_n;
    CHECK(made != NULL, "memory");
    if (made == NULL) break;

    /* The compressor: count's reader and progress, then encode's reader,
     * writer and progress. */
    p.c = huff_compressor_create(&opt);
    huff_compressor_set_progress(p.c, probe_progress, &p);
    p.in = &r1;
    p.action = (enum probe_action)action;
    CHECK_STATUS(huff_compressor_count(p.c, probe_read, &p), HUFF_OK, "count, poked from its callbacks");
    huff_info_init(&info);
    /* The reset asked for inside count's callbacks took effect when count returned, so the counts
       are gone. */
    if (action == PROBE_RESET)
      CHECK_STATUS(huff_compressor_info(p.c, &info), HUFF_CALL_ORDER, "info after a reset from a callback");
    if (action == PROBE_PROGRESS) {
      /* A progress callback set from inside a callback is not used during the running call.
         note_progress never ran, so late_progress is still 0. */
      CHECK(p.late_progress == 0, "progress changed during the call");
      huff_compressor_set_progress(p.c, probe_progress, &p);
    }
    if (action == PROBE_FREE) CHECK(p.c == NULL, "freed when count returned");
    /* Counted again with PROBE_ONLY, so no reset or free happens during this count. The action is
       then restored for encode. */
    if (action == PROBE_RESET || action == PROBE_FREE) {
      /* Counted again, with nothing done from the callbacks. */
      if (p.c == NULL) p.c = huff_compressor_create(&opt);
      huff_compressor_set_progress(p.c, probe_progress, &p);
      p.action = PROBE_ONLY;
      CHECK_STATUS(huff_compressor_count_buffer(p.c, text, size), HUFF_OK, "count");
      p.action = (enum probe_action)action;
    }
    CHECK_STATUS(huff_compressor_info(p.c, &info), HUFF_OK, "info");
    p.in = &r2;
    p.out = &w;
    CHECK_STATUS(huff_compressor_encode(p.c, probe_read, &p, probe_write, &p), HUFF_OK,
                 "encode, poked from its callbacks");
    /* The archive is exact, even though the callbacks reset or freed the context while encode ran. */
    CHECK(same(made, w.n, (bytes){(const char*)arc, arc_n}), "the archive, action %d", action);
    if (action == PROBE_PROGRESS) {
      CHECK(p.late_progress == 0, "progress changed during the call");
      /* The callback set from inside encode is used by the next call: counting 3 bytes reports 3. */
      huff_compressor_count_buffer(p.c, "abc", 3);
      CHECK(p.late_progress == 3, "progress set from a callback, after the call: %lu",
            (unsigned long)p.late_progress);
      p.late_progress = 0;
    }
    if (action == PROBE_FREE) CHECK(p.c == NULL, "freed when encode returned");
    /* After PROBE_FREE, p.c is NULL here, and freeing NULL does nothing. */
    huff_compressor_free(p.c);
    p.c = NULL;

    /* The decompressor: read_header's reader, then decode's reader (the
     * same one), writer and progress. */
    p.d = huff_decompressor_create(&opt);
    huff_decompressor_set_progress(p.d, probe_progress, &p);
    p.in = &ra;
    p.out = &out;
    huff_info_init(&info);
    CHECK_STATUS(huff_decompressor_read_header(p.d, probe_read, &p, &info), HUFF_OK,
                 "read header, poked from its callback");
    CHECK(info.length == size, "header");
    /* The reset from read_header's callback ended the job. write_mem is used here, so this refusal
       pokes nothing. */
    if (action == PROBE_RESET)
      CHECK_STATUS(huff_decompressor_decode(p.d, write_mem, &out), HUFF_CALL_ORDER, "decode after a reset");
    if (action == PROBE_FREE) CHECK(p.d == NULL, "freed when read_header returned");
    /* Reset and free ended the job or the context, and PROBE_PROGRESS replaced the progress
       callback. Each of those gets a fresh header read with probe_progress back in place. */
    if (action != PROBE_ONLY) {
      if (p.d == NULL) p.d = huff_decompressor_create(&opt);
      huff_decompressor_set_progress(p.d, probe_progress, &p);
      ra.at = 0;
      p.action = PROBE_ONLY;
      CHECK_STATUS(huff_decompressor_read_header(p.d, probe_read, &p, NULL), HUFF_OK, "read header");
      p.action = (enum probe_action)action;
    }
    /* The header read took only part of the archive, so decode has to read again, and its reads
       poke too. */
    CHECK(ra.at < ra.n, "the header read, not the whole archive");
    CHECK_STATUS(huff_decompressor_decode(p.d, probe_write, &p), HUFF_OK, "decode, poked from its callbacks");
    CHECK(same(restored, out.n, (bytes){text, size}), "restored, action %d", action);
    /* A reset from decode's callbacks takes effect when decode returns, so a second decode finds
       no job. */
    if (action == PROBE_RESET)
      CHECK_STATUS(huff_decompressor_decode(p.d, write_mem, &out), HUFF_CALL_ORDER, "decode twice");
    if (action == PROBE_FREE) CHECK(p.d == NULL, "freed when decode returned");
    if (action == PROBE_PROGRESS) {
      CHECK(p.late_progress == 0, "progress changed during the call");
      ra.at = 0;
      ra.step = 0;
      out.n = 0;
      /* Reads the whole archive at once, with step 0, and decodes with plain callbacks. The
         callback set during the earlier decode receives the final count. */
      huff_decompressor_read_header(p.d, read_mem, &ra, NULL);
      huff_decompressor_decode(p.d, write_mem, &out);
      CHECK(p.late_progress == size, "progress set from a callback, after the call");
    }

    /* decode_into: its reader (the one read_header was given) and
     * progress. */
    if (p.d == NULL) p.d = huff_decompressor_create(&opt);
    huff_decompressor_set_progress(p.d, probe_progress, &p);
    ra.at = 0;
    ra.step = 4099;
    memset(restored, 0, size);
    p.action = PROBE_ONLY;
    /* The header is read with PROBE_ONLY, so only decode_into's own callbacks carry the action. */
    CHECK_STATUS(huff_decompressor_read_header(p.d, probe_read, &p, NULL), HUFF_OK, "read header");
    p.action = (enum probe_action)action;
    {
      size_t written = 0;
      CHECK_STATUS(huff_decompressor_decode_into(p.d, restored, size, &written), HUFF_OK,
                   "decode_into, poked from its callbacks");
      CHECK(written == size && memcmp(restored, text, size) == 0, "restored in place, action %d", action);
    }
    if (action == PROBE_FREE) CHECK(p.d == NULL, "freed when decode_into returned");
    huff_decompressor_free(p.d);

    /* Every call made from a callback was refused, in every pass, and there was at least one
       callback. */
    CHECK(p.calls > 0 && p.refused == p.expected, "action %d: %u of %u calls refused in %u callbacks", action,
          p.refused, p.expected, p.calls);
    CHECK(p.wrong == 0, "action %d: %u calls changed something", action, p.wrong);
    free(made);
  }
  huff_free(arc);
  free(text);
  free(restored);
}

/* Runs each group in turn, whatever failed before. The exit status is 1 when any CHECK failed. */
int main(void) {
  buffers();
  refusals();
  names_and_arguments();
  streaming();
  sizes();
  messages();
  states();
  reentry();
  if (failures > 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("C interface: all checks passed\n");
  return 0;
}
