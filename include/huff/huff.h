/* SPDX-License-Identifier: MIT */
/* huff: the codec's C interface (C99; also usable from C++).
 *
 * The same library as the C++ interface in <huff/codec.h>, and the same
 * archives: the one `huff a` writes and `huff d` reads (doc/format.md).
 *
 *   #include <huff/huff.h>
 *   void* arc; size_t arc_n;
 *   huff_status s = huff_compress(data, n, &arc, &arc_n, NULL);
 *   if (s != HUFF_OK) fprintf(stderr, "%s\n", huff_status_name(s));
 *   ...
 *   huff_free(arc);
 *
 * Every function returns a status; nothing prints, exits, aborts or keeps
 * state between calls. Each function's notes list the statuses it returns
 * besides HUFF_OK. Build with `pkg-config --cflags --libs huff`; a C
 * program linked to the static library needs `pkg-config --static`.
 *
 * Threads. The functions may be called from any number of threads at once,
 * on different contexts. One context (huff_compressor, huff_decompressor)
 * must not be used from two threads at the same time. With
 * huff_options.threads above 1 the codec starts threads of its own, but
 * every callback (read, write, progress) is called on the thread that
 * called the function it was given to, and only during that call.
 *
 * Callbacks and their context. From inside a callback (read, write,
 * progress), every function of the same context that returns a status
 * returns HUFF_CALL_ORDER and changes nothing; huff_*_reset and
 * huff_*_set_progress take effect when the running call returns; and
 * huff_*_free must not be called there (the library frees the context only
 * when the running call returns, but the caller's pointer is then gone).
 * The running call goes on and finishes or fails as it would have. Other
 * contexts may be used from a callback freely.
 *
 * Compatibility: see doc/abi.md. Within one SONAME (libhuff.so.1) nothing
 * here is removed or changed; values, functions and fields are only added,
 * fields only at the end of the structures that carry a size field.
 */
#ifndef HUFF_HUFF_H
#define HUFF_HUFF_H

#include <stddef.h>
#include <stdint.h>

#include "huff/export.h"
#include "huff/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Outcomes. The refusals of an archive (1 to 31: 14 to 31 are kept for
 * refusals added later) are the reasons doc/format.md lists;
 * huff_status_name() gives each one's text. The numbers and the texts are
 * part of the interface and never change. */
typedef enum huff_status {
  HUFF_OK = 0,
  /* The archive is refused. */
  HUFF_NOT_ARCHIVE = 1,         /* its first byte cannot start a header */
  HUFF_HEADER_DAMAGED = 2,      /* it ends before a number, or a number has no digits */
  HUFF_LENGTH_OUT_OF_RANGE = 3, /* length above 2^63 - 1 */
  HUFF_NEGATIVE_LENGTH = 4,     /* length with a minus sign, not 0 */
  HUFF_COUNT_OUT_OF_RANGE = 5,  /* byte value count negative, above 256, or too many digits */
  HUFF_NO_CODE_TABLE = 6,       /* no code table, but a length above 0 */
  HUFF_DUPLICATE_VALUE = 7,     /* two table entries for one byte value */
  HUFF_BAD_CODE_CHARACTER = 8,  /* a code character other than '0' and '1' */
  HUFF_NOT_PREFIX_CODE = 9,     /* a code equal to another or starting with another */
  HUFF_INCOMPLETE_CODE = 10,    /* some bit string decodes to nothing */
  HUFF_TRUNCATED = 11,          /* the table or the data ends too soon */
  HUFF_TRAILING_BYTES = 12,     /* bytes after the end of the data */
  HUFF_NONZERO_PADDING = 13,    /* padding bits that are not zero */
  /* Other failures. */
  HUFF_LIMIT_EXCEEDED = 32, /* the archive declares more than huff_options.max_length bytes */
  HUFF_INPUT_CHANGED = 33,  /* the second reading of a compressor's input differs from the first */
  HUFF_NO_MEMORY = 34,      /* memory could not be allocated */
  HUFF_READ_ERROR = 35,     /* a read callback failed */
  HUFF_WRITE_ERROR = 36,    /* a write callback failed */
  HUFF_BAD_ARGUMENT = 37,   /* a null pointer, a bad size field, or an option out of range */
  HUFF_CALL_ORDER = 38      /* a context's functions called out of order */
} huff_status;

/* The status in words: "archive is truncated", "not a huff archive", ...;
 * "unknown status" for a number that is none of the above. The text is
 * static; a program prints it after its own prefix. A failure's whole
 * message, with its figures ("archive has no code table but a length of
 * 5"), is what huff_compressor_message(), huff_decompressor_message() and
 * the message of the _ex buffer calls give. */
HUFF_API const char* huff_status_name(huff_status status);

/* Nonzero when the status is a refusal of the archive: any number from 1
 * to 31, the range kept for refusals, so that a program built today also
 * classifies the refusals a later release adds. */
HUFF_API int huff_status_is_refusal(huff_status status);

/* Room enough for every message the library gives, its final NUL
 * included: a buffer of this size never cuts one short. */
#define HUFF_MESSAGE_SIZE 256

/* The library's version, "major.minor.patch", as built: it may differ from
 * HUFF_VERSION_STRING of the headers a program was compiled with. */
HUFF_API const char* huff_version_string(void);

/* Settings. Call huff_options_init() first: it sets `size` to
 * sizeof(huff_options) as this header has it, and the defaults. Every size
 * from HUFF_OPTIONS_SIZE_V1 (the first release's structure) up is read: a
 * library newer than the header reads only the fields within `size` and
 * takes the defaults for the rest; an older one refuses
 * (HUFF_BAD_ARGUMENT) a size larger than it knows unless the fields it does
 * not know are all zero. A smaller size is refused. A NULL huff_options*
 * means the defaults. */
typedef struct huff_options {
  size_t size;
  /* Threads the work may use, the caller's included: 1 (the default) keeps
   * everything on the caller's thread, 0 means one per core. The archive
   * never depends on this. */
  unsigned threads;
  /* A restore refuses an archive that declares a longer length
   * (HUFF_LIMIT_EXCEEDED), before any byte is written. Default UINT64_MAX. */
  uint64_t max_length;
} huff_options;

/* The size of huff_options in the first release: its fields up to
 * max_length. */
#define HUFF_OPTIONS_SIZE_V1 (offsetof(huff_options, max_length) + sizeof(uint64_t))

HUFF_API void huff_options_init(huff_options* opt);

/* The most threads huff_options.threads may ask for; above it the calls
 * given the options return HUFF_BAD_ARGUMENT, before anything is
 * allocated. The memory a call takes grows with the threads it starts (a
 * small input starts none, and no more start than there are cores), never
 * with the number asked for. */
#define HUFF_MAX_THREADS 4096u

/* What an archive's header and code table say. Call huff_info_init()
 * first (it sets `size`, as for huff_options). Every size from
 * HUFF_INFO_SIZE_V1 up is accepted (a smaller one is HUFF_BAD_ARGUMENT);
 * the library writes only the fields within `size`, and of a larger
 * structure than it knows, only the fields it knows. */
typedef struct huff_info {
  size_t size;
  uint64_t length;       /* restored size in bytes */
  int symbols;           /* distinct byte values, 0 to 256 */
  uint64_t header_size;  /* bytes of header and code table: the data field starts here */
  uint64_t archive_size; /* the whole archive; 0 when read from an archive */
  /* The code table: present[v] is 1 for each byte value in it, with its
   * code of code_length[v] bits (0 to 255), first bit in the high bit of
   * code_bits[v][0]. */
  uint8_t present[256];
  uint8_t code_length[256];
  uint8_t code_bits[256][32];
} huff_info;

/* The size of huff_info in the first release: its fields up to code_bits. */
#define HUFF_INFO_SIZE_V1 (offsetof(huff_info, code_bits) + 256 * 32)

HUFF_API void huff_info_init(huff_info* info);

/* ------------------------------------------------------------ buffers */

/* The archive of the n bytes at src, in a buffer the library allocates:
 * *out (free it with huff_free), *out_n bytes. opt may be NULL. On failure
 * *out is NULL and *out_n 0. src may be NULL when n is 0.
 *
 * Memory: the input is read twice, counted and then encoded. *out is
 * allocated once, at the archive's exact size, known after counting, and
 * the codes are encoded straight into it. Besides it the codec uses memory
 * that does not grow with n: tables, a few MiB (and the pieces being
 * encoded for codes over 56 bits); and with threads above 1,
 * the counts of each 32 KiB of the input, kept from counting for
 * encoding: n / 64 bytes.
 *
 * Returns HUFF_NO_MEMORY, or HUFF_BAD_ARGUMENT (out or out_n NULL, src NULL
 * with n above 0, options refused). */
HUFF_API huff_status huff_compress(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt);

/* The bytes the archive of n bytes at src restores to, the same way.
 *
 * Memory: *out is allocated once, after the header is read and its length
 * checked against huff_options.max_length, at the length the header
 * declares, and each of its bytes is written once. (A header that declares
 * more than its data field can hold, at least a bit a byte, gets no more
 * than that; only an archive of one byte value, whose code is empty,
 * restores to more bytes than its data field has bits.) Besides it the
 * codec uses memory that does not grow with n: a 1 MiB read window,
 * tables and buffers, a few MiB.
 *
 * Returns a refusal (1 to 31), HUFF_LIMIT_EXCEEDED, HUFF_NO_MEMORY (also
 * for a declared length the address space cannot hold), or
 * HUFF_BAD_ARGUMENT (as huff_compress). */
HUFF_API huff_status huff_decompress(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt);

/* Frees what huff_compress and huff_decompress allocated; NULL is fine. */
HUFF_API void huff_free(void* p);

/* What an archive's header says, from its first bytes: the header, the
 * code table and the byte after them are enough. Returns a refusal (1 to
 * 31), HUFF_NO_MEMORY, or HUFF_BAD_ARGUMENT (info NULL or its size below
 * HUFF_INFO_SIZE_V1, src NULL with n above 0). */
HUFF_API huff_status huff_read_info(const void* src, size_t n, huff_info* info);

/* The same three calls, and on failure the whole message ("archive
 * declares 5000 bytes, more than the limit of 4096"), as the contexts'
 * huff_*_message() give it, in message: at most message_size bytes, the
 * final NUL included (HUFF_MESSAGE_SIZE is always enough); "" on success.
 * message may be NULL (message_size is then ignored). */
HUFF_API huff_status huff_compress_ex(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt,
                                      char* message, size_t message_size);
HUFF_API huff_status huff_decompress_ex(const void* src, size_t n, void** out, size_t* out_n,
                                        const huff_options* opt, char* message, size_t message_size);
HUFF_API huff_status huff_read_info_ex(const void* src, size_t n, huff_info* info, char* message,
                                       size_t message_size);

/* ---------------------------------------------------------- streaming */

/* Reads up to `capacity` bytes into buf and sets *got to how many; *got is
 * 0 only at the end. Returns 0, or nonzero on failure (the call it was
 * given to then returns HUFF_READ_ERROR; a *got above capacity gives
 * HUFF_BAD_ARGUMENT). */
typedef int (*huff_read_fn)(void* context, void* buf, size_t capacity, size_t* got);
/* Writes all n bytes at p. Returns 0, or nonzero on failure
 * (HUFF_WRITE_ERROR). */
typedef int (*huff_write_fn)(void* context, const void* p, size_t n);
/* Bytes done so far in the current pass: of the input (counting, encoding)
 * or of the restored data (decoding). */
typedef void (*huff_progress_fn)(void* context, uint64_t done);

/* Every call on a context with a status also sets its message: the whole
 * text of the failure, "" after a call that worked. A call refused from
 * inside one of the context's own callbacks (HUFF_CALL_ORDER) changes
 * nothing, the message included. */

/* Compression in two passes over the same input: count, then encode. A
 * compressor serves any number of inputs one after another: the first
 * count starts a job, encode ends it, and the next count starts the next.
 * After any failure the job is dropped; huff_compressor_reset() drops it
 * on purpose. The threads it starts (huff_options.threads) stay until it
 * is freed. */
typedef struct huff_compressor huff_compressor;

/* NULL when memory or the options are lacking; huff_compressor_create_ex
 * tells which: *status (when status is not NULL) is HUFF_OK,
 * HUFF_NO_MEMORY or HUFF_BAD_ARGUMENT (options refused). */
HUFF_API huff_compressor* huff_compressor_create(const huff_options* opt);
HUFF_API huff_compressor* huff_compressor_create_ex(const huff_options* opt, huff_status* status);
/* NULL is fine. Not from inside the context's own callbacks (see above). */
HUFF_API void huff_compressor_free(huff_compressor* c);
/* Drops the job. NULL is fine. */
HUFF_API void huff_compressor_reset(huff_compressor* c);
/* Called during the passes that follow; NULL for none. */
HUFF_API void huff_compressor_set_progress(huff_compressor* c, huff_progress_fn progress, void* context);
/* The last call's message: "" when it worked. Valid until the next call on
 * c; "" for a NULL c. */
HUFF_API const char* huff_compressor_message(const huff_compressor* c);

/* Pass one: reads the input to its end and counts it. May be called more
 * than once to count more input, also after huff_compressor_info.
 * Returns HUFF_READ_ERROR, HUFF_NO_MEMORY, HUFF_CALL_ORDER (from a
 * callback), or HUFF_BAD_ARGUMENT (c or read NULL, p NULL with n above 0,
 * a read callback's *got above capacity). */
HUFF_API huff_status huff_compressor_count(huff_compressor* c, huff_read_fn read, void* context);
HUFF_API huff_status huff_compressor_count_buffer(huff_compressor* c, const void* p, size_t n);
/* After counting: the header and code table, and archive_size. Returns
 * HUFF_CALL_ORDER (nothing counted in this job, or from a callback),
 * HUFF_NO_MEMORY, or HUFF_BAD_ARGUMENT (c or info NULL, info's size below
 * HUFF_INFO_SIZE_V1). */
HUFF_API huff_status huff_compressor_info(huff_compressor* c, huff_info* info);
/* Pass two: reads the same input again and writes the whole archive, which
 * ends the job, whatever the outcome. An input other than the one counted
 * gives HUFF_INPUT_CHANGED, and what was written is not an archive.
 * Returns HUFF_INPUT_CHANGED, HUFF_READ_ERROR, HUFF_WRITE_ERROR,
 * HUFF_NO_MEMORY, HUFF_CALL_ORDER (nothing counted in this job: nothing
 * is read or written; or from a callback), or HUFF_BAD_ARGUMENT (c, read or
 * write NULL, p NULL with n above 0, a read callback's *got above
 * capacity). */
HUFF_API huff_status huff_compressor_encode(huff_compressor* c, huff_read_fn read, void* read_context,
                                            huff_write_fn write, void* write_context);
HUFF_API huff_status huff_compressor_encode_buffer(huff_compressor* c, const void* p, size_t n, huff_write_fn write,
                                                   void* write_context);

/* Restoring an archive read once, front to back: read the header, then
 * decode. The header says the restored length before any byte is written.
 * A decompressor serves any number of archives one after another;
 * huff_decompressor_reset() drops an archive whose header was read. */
typedef struct huff_decompressor huff_decompressor;

/* As huff_compressor_create and huff_compressor_create_ex. */
HUFF_API huff_decompressor* huff_decompressor_create(const huff_options* opt);
HUFF_API huff_decompressor* huff_decompressor_create_ex(const huff_options* opt, huff_status* status);
/* NULL is fine. Not from inside the context's own callbacks (see above). */
HUFF_API void huff_decompressor_free(huff_decompressor* d);
/* Drops the archive whose header was read. NULL is fine. */
HUFF_API void huff_decompressor_reset(huff_decompressor* d);
HUFF_API void huff_decompressor_set_progress(huff_decompressor* d, huff_progress_fn progress, void* context);
/* The last call's message, as huff_compressor_message: for a refusal the
 * reason with its figures ("archive has no code table but a length of 5"). */
HUFF_API const char* huff_decompressor_message(const huff_decompressor* d);

/* Reads and checks the header and code table; info may be NULL. Reads
 * ahead: the read callback is kept for huff_decompressor_decode. Any
 * failure drops an archive whose header was read before. Returns a refusal
 * (1 to 31), HUFF_LIMIT_EXCEEDED, HUFF_READ_ERROR, HUFF_NO_MEMORY,
 * HUFF_CALL_ORDER (from a callback: the archive read before, if any, is
 * kept), or HUFF_BAD_ARGUMENT (d or read NULL, info's size below
 * HUFF_INFO_SIZE_V1, a read callback's *got above capacity). */
HUFF_API huff_status huff_decompressor_read_header(huff_decompressor* d, huff_read_fn read, void* context,
                                                   huff_info* info);
/* Reads the data field through the same read callback and writes the
 * restored bytes; checks that the archive ends where its data does. After
 * a refusal, what was written is not to be trusted. Then the next archive
 * starts with huff_decompressor_read_header. Returns a refusal (1 to 31),
 * HUFF_READ_ERROR, HUFF_WRITE_ERROR, HUFF_NO_MEMORY, HUFF_CALL_ORDER
 * (without a header read just before: nothing is read or written; or from
 * a callback), or HUFF_BAD_ARGUMENT (d or write NULL, a read callback's
 * *got above capacity). */
HUFF_API huff_status huff_decompressor_decode(huff_decompressor* d, huff_write_fn write, void* context);
/* The same, writing the restored bytes into the caller's memory: dst has
 * room for `capacity` bytes, of which the first huff_info.length are
 * written, each once, in place (none past them); *written is set to that
 * length (0 on failure). A capacity below the length is refused with
 * HUFF_LIMIT_EXCEEDED before anything is read or written; dst may be NULL
 * when capacity is 0. As with huff_decompressor_decode, the header must be
 * read again for another call. Returns a refusal (1 to 31),
 * HUFF_LIMIT_EXCEEDED, HUFF_READ_ERROR, HUFF_NO_MEMORY, HUFF_CALL_ORDER (as
 * huff_decompressor_decode), or HUFF_BAD_ARGUMENT (d or written NULL, dst
 * NULL with capacity above 0, a read callback's *got above capacity). */
HUFF_API huff_status huff_decompressor_decode_into(huff_decompressor* d, void* dst, size_t capacity, size_t* written);

#ifdef __cplusplus
}
#endif

#endif /* HUFF_HUFF_H */
