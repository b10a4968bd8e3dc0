// SPDX-License-Identifier: MIT
// huff: compress and restore in the huff archive format.
//
// The archive is the one `huff a` writes and `huff d` reads (see huff(1) and
// doc/format.md): a text header, a code table and the packed Huffman codes
// of the input. The same input always gives the same archive, whatever the
// number of threads. Nothing here prints, opens files on its own, handles
// signals or keeps state between calls: all state lives in the objects the
// caller owns, and any number of them may work at once on different threads.
// The same codec has a C interface, <huff/huff.h>.
//
//   #include <huff/codec.h>
//   std::vector<std::uint8_t> bytes = ...;
//   std::vector<std::uint8_t> archive = huff::compress_buffer(bytes);
//   std::vector<std::uint8_t> restored = huff::decompress_buffer(archive);
//
// One object, one thread at a time: a compressor or decompressor must not
// be used from two threads at once (different objects may). An object whose
// call failed (threw) is ready for a new job at once: the failed job is
// dropped, as reset() drops it.
//
// Callbacks and their object: from inside a source, a sink or a progress
// callback, every call on the object that the callback serves throws
// call_order and changes nothing, but reset(), which takes effect when the
// running call returns. The object must not be destroyed or assigned to
// there. The running call goes on, and finishes or fails (with what the
// callback lets through) as it would have.
//
// Threads: options::threads counts the caller's thread. With 1 (the
// default) everything runs on the caller's thread; with more, a compressor or
// decompressor starts its extra threads as large inputs need them, no more
// than the machine's cores can run at once, and stops them in its
// destructor. The work is cut into small units that any of them takes, the
// caller's thread included, so a busy machine never makes a run slower than
// one thread would be. Sources, sinks and the progress
// callback are always called on the caller's thread; the codec's own threads
// only count, encode and decode in memory.
//
// The headers compile as C++17; with C++20, std::span overloads are added.
// Failures are thrown as huff::error (<huff/error.h>), whose code() is the
// C interface's huff_status; memory running out as std::bad_alloc; options
// out of range (threads above max_threads) as std::invalid_argument, by the
// constructors before they allocate anything.
//
// With CMake: find_package(huff) and link to huff::codec; with pkg-config:
// `pkg-config --cflags --libs huff`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "huff/error.h"    // huff::error, bad_archive, input_changed, limit_exceeded, call_order
#include "huff/export.h"   // HUFF_API
#include "huff/stream.h"   // huff::source, huff::sink and ready-made ones
#include "huff/version.h"  // HUFF_VERSION_*

#if __cplusplus >= 202002L
#include <span>
#endif

namespace huff {

// The library's version, "major.minor.patch": the one it was built as, which
// may differ from HUFF_VERSION_STRING of the headers a program was built with.
HUFF_API const char* version() noexcept;

// A progress callback: the bytes of input (compression) or of restored data
// (restore) done so far in the current pass. Called on the caller's thread.
using progress_fn = std::function<void(std::uint64_t done)>;

// The most threads options::threads may ask for; more is refused with
// std::invalid_argument. The same number as HUFF_MAX_THREADS of <huff/huff.h>.
// The memory an object takes grows with the threads it starts (small inputs
// start none, and no more start than there are cores), never with the
// number asked for.
inline constexpr unsigned max_threads = 4096;

struct options {
  // Threads the work may use, the caller's included: 1 keeps everything on
  // the caller's thread, 0 means one per core. Small inputs never start a
  // thread. The result never depends on this.
  unsigned threads = 1;
  // A restore refuses (limit_exceeded, before any byte is written) an
  // archive that declares a longer length. A 16-byte archive can declare
  // 100 GB of one byte value.
  std::uint64_t max_length = UINT64_MAX;
  // Called on the caller's thread as a pass moves on, with the bytes of
  // input (compression) or of restored data (restore) done so far in the
  // current pass. Optional; a call given its own progress_fn uses that one
  // instead, so that one object can serve many files.
  std::function<void(std::uint64_t done)> progress;
  // Run first on each thread the codec starts, before it does any work.
  // Optional; it should not throw (what it throws is ignored). New threads
  // inherit the starting thread's signal mask, so a program that keeps
  // signals off the codec's threads can block them here.
  std::function<void()> on_thread_start;
};

// What an archive's header and code table say, or what a compressor's
// counting found (then `counts` is filled too).
struct archive_info {
  std::uint64_t length = 0;                 // restored size in bytes
  int symbols = 0;                          // distinct byte values, 0 to 256 (the header's count)
  std::uint64_t header_size = 0;            // bytes of header and code table: the data field starts here
  std::uint64_t archive_size = 0;           // the whole archive; 0 when not known (read from an archive)
  std::array<bool, 256> present{};          // byte values in the code table
  std::array<std::string, 256> codes{};     // their codes as '0'/'1' text, first bit first
  std::array<std::uint64_t, 256> counts{};  // occurrences; only from a compressor
};

// Compresses in two passes over the same input: count(), then encode().
//
//   huff::options opt;
//   opt.threads = 2;
//   huff::compressor c(opt);
//   c.count(first_reading);                 // progress: bytes counted
//   const huff::archive_info& i = c.info(); // header known: i.archive_size
//   c.encode(second_reading, out);          // the whole archive to out
//
// A job is the counts of one input: count() adds to them, encode() ends the
// job, and so do reset() and any call that throws (but call_order from a
// callback, which changes nothing). The object then serves the next input,
// with the threads it has started (they stop in its destructor). Before any
// count() the job is that of the empty input: info() describes its archive.
class HUFF_API compressor {
 public:
  explicit compressor(const options& opt = {});
  ~compressor();
  compressor(compressor&&) noexcept;
  compressor& operator=(compressor&&) noexcept;
  compressor(const compressor&) = delete;
  compressor& operator=(const compressor&) = delete;

  // Pass one: reads `in` to its end and counts its byte values. May be
  // called again to count more input, also after info().
  void count(source& in);
  // The same for bytes in memory. With threads above 1, the first count of
  // a job keeps the counts of each 32 KiB (n / 64 bytes, until the job
  // ends), so that encode() of the same bytes at the same place shares them
  // out without a pass to find where each part's codes go.
  void count(const std::uint8_t* p, std::size_t n);
  // The same, with a progress callback for this call.
  void count(source& in, const progress_fn& progress);
  void count(const std::uint8_t* p, std::size_t n, const progress_fn& progress);

  // After counting: the code, the header and the archive's size. The
  // reference is to the object's own record, which lives as long as the
  // object does (and is not moved from); what it says holds until the next
  // count(), encode() or reset(). Copy it to keep it longer.
  const archive_info& info();
  // The header and code table as written at the archive's start; the same
  // lifetime as info()'s.
  const std::vector<std::uint8_t>& header();

  // Pass two: writes the whole archive, header first, to `out`. `in` must
  // give exactly the bytes counted; otherwise input_changed is thrown and
  // what `out` received is not an archive. Ends this compressor's job: a
  // new count() starts the next.
  void encode(source& in, sink& out);
  void encode(const std::uint8_t* p, std::size_t n, sink& out);
  // The same, with a progress callback for this call.
  void encode(source& in, sink& out, const progress_fn& progress);
  void encode(const std::uint8_t* p, std::size_t n, sink& out, const progress_fn& progress);

  // Pass two into the caller's memory: writes the whole archive into dst,
  // which has room for `capacity` bytes, the codes straight into their
  // place, and no byte past the archive; returns its size,
  // info().archive_size. A capacity below that is refused with
  // limit_exceeded before anything is written. [p, p + n) must be the bytes
  // counted, as for encode(); where they take more room than counted,
  // input_changed is thrown, still with no byte written past the archive's
  // size, and the bytes at dst are not an archive. Ends this compressor's
  // job.
  std::size_t encode_into(const std::uint8_t* p, std::size_t n, std::uint8_t* dst, std::size_t capacity);
  std::size_t encode_into(const std::uint8_t* p, std::size_t n, std::uint8_t* dst, std::size_t capacity,
                          const progress_fn& progress);
#if __cplusplus >= 202002L
  std::size_t encode_into(std::span<const std::uint8_t> in, std::span<std::uint8_t> dst) {
    return encode_into(in.data(), in.size(), dst.data(), dst.size());
  }
#endif

  // Drops what was counted: the next count() starts a new job.
  void reset() noexcept;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Restores an archive read once, front to back: read_header(), then
// decode(). Then read_header() may start on the next archive, with the
// threads this object has started (they stop in its destructor).
class HUFF_API decompressor {
 public:
  explicit decompressor(const options& opt = {});
  ~decompressor();
  decompressor(decompressor&&) noexcept;
  decompressor& operator=(decompressor&&) noexcept;
  decompressor(const decompressor&) = delete;
  decompressor& operator=(const decompressor&) = delete;

  // Reads the header and code table from `in` and checks them. Throws
  // bad_archive, or limit_exceeded when the length is above max_length.
  // Reads ahead: `in` must stay alive until decode() has returned. The
  // reference is to the object's own record, which lives as long as the
  // object does (and is not moved from); what it says holds until the next
  // read_header() (decode() and reset() leave it).
  const archive_info& read_header(source& in);

  // Reads the data field from the same source and writes the restored
  // bytes to `out`; checks that the archive ends where its data does.
  // Throws bad_archive; the bytes `out` received before are not to be
  // trusted. Then read_header() may start on another archive. Without a
  // successful read_header() just before (none, a failed one, or a decode()
  // since), throws call_order and reads and writes nothing.
  void decode(sink& out);
  // The same, with a progress callback for this call.
  void decode(sink& out, const progress_fn& progress);

  // Reads the data field from the same source and writes the restored
  // bytes into the caller's memory: dst has room for `capacity` bytes, of
  // which the first archive_info::length are written, each once, in place;
  // none past them. Returns that length. A capacity below it is refused with
  // limit_exceeded before anything is read or written (dst may be null when
  // the capacity is 0). Otherwise as decode(): on a refusal the bytes at dst
  // are not to be trusted, and the job ends either way. Progress is told
  // the bytes placed so far.
  std::size_t decode_into(std::uint8_t* dst, std::size_t capacity);
  std::size_t decode_into(std::uint8_t* dst, std::size_t capacity, const progress_fn& progress);
#if __cplusplus >= 202002L
  std::size_t decode_into(std::span<std::uint8_t> dst) { return decode_into(dst.data(), dst.size()); }
#endif

  // Drops the archive whose header was read; read_header() starts afresh.
  void reset() noexcept;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The whole archive of n bytes at p. Memory: the vector returned is
// allocated once, at the archive's exact size, known after counting, and
// the codes are encoded straight into it with compressor::encode_into
// (its room is zeroed first, as a std::vector's always is); besides it,
// memory that does not grow with n: tables, a few MiB (and the pieces
// being encoded for codes over 56 bits); and with threads above 1, the
// counts of each 32 KiB of the input, kept from counting for encoding:
// n / 64 bytes.
HUFF_API std::vector<std::uint8_t> compress_buffer(const std::uint8_t* p, std::size_t n, const options& opt = {});
// The bytes an archive in memory restores to. Throws what decompressor
// throws. Memory: the vector returned is allocated once, after the header
// is read and its length checked against options::max_length, at the
// length the header declares (a header that declares more than its data
// field can hold, at least a bit a byte, gets no more than that; only an
// archive of one byte value, whose code is empty, restores to more bytes
// than its data field has bits), and the restored bytes are decoded
// straight into it with decompressor::decode_into (its room is zeroed
// first, as a std::vector's always is, and from 1 MiB on asked for in
// large pages where the system has them); besides it, memory that does not
// grow with n: a 1 MiB read window, tables and buffers, a few MiB.
HUFF_API std::vector<std::uint8_t> decompress_buffer(const std::uint8_t* p, std::size_t n, const options& opt = {});
// What an archive's header says, from its first bytes: the header, the code
// table and the byte after them (every archive has one) are enough. Throws
// bad_archive.
HUFF_API archive_info read_info(const std::uint8_t* p, std::size_t n);

// The bytes to set aside for restoring an archive of `archive_size` bytes
// whose header says `info`: its declared length, but no more than its data
// field can give at a bit a byte, so that a damaged archive that declares
// far more fails as it would without the room. Only an archive of one byte
// value, whose code is empty, restores to more bytes than its data field
// has bits: then the length. For an archive of unknown size (a pipe), pass
// UINT64_MAX: the room is then the length.
HUFF_API std::uint64_t restored_room(const archive_info& info, std::uint64_t archive_size);

// Compresses a stream read twice: first through `counting`, then through
// `encoding`, which must give the same bytes (for a file: two openings).
HUFF_API void compress_stream(source& counting, source& encoding, sink& out, const options& opt = {});
// Restores the archive `in` yields into `out`.
HUFF_API void decompress_stream(source& in, sink& out, const options& opt = {});

// The same for bytes in a vector, from C++17 on.
inline std::vector<std::uint8_t> compress_buffer(const std::vector<std::uint8_t>& in, const options& opt = {}) {
  return compress_buffer(in.data(), in.size(), opt);
}
inline std::vector<std::uint8_t> decompress_buffer(const std::vector<std::uint8_t>& archive, const options& opt = {}) {
  return decompress_buffer(archive.data(), archive.size(), opt);
}
inline archive_info read_info(const std::vector<std::uint8_t>& archive) {
  return read_info(archive.data(), archive.size());
}
// Bytes in a braced list, {} or {'a', 'b'}: these win over the vector and
// span overloads, which would make {} ambiguous.
inline std::vector<std::uint8_t> compress_buffer(std::initializer_list<std::uint8_t> in, const options& opt = {}) {
  return compress_buffer(in.begin(), in.size(), opt);
}
inline std::vector<std::uint8_t> decompress_buffer(std::initializer_list<std::uint8_t> archive,
                                                   const options& opt = {}) {
  return decompress_buffer(archive.begin(), archive.size(), opt);
}
inline archive_info read_info(std::initializer_list<std::uint8_t> archive) {
  return read_info(archive.begin(), archive.size());
}

#if __cplusplus >= 202002L
inline std::vector<std::uint8_t> compress_buffer(std::span<const std::uint8_t> in, const options& opt = {}) {
  return compress_buffer(in.data(), in.size(), opt);
}
inline std::vector<std::uint8_t> decompress_buffer(std::span<const std::uint8_t> archive, const options& opt = {}) {
  return decompress_buffer(archive.data(), archive.size(), opt);
}
inline archive_info read_info(std::span<const std::uint8_t> archive) {
  return read_info(archive.data(), archive.size());
}
#endif

}  // namespace huff
