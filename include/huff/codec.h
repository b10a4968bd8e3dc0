// huff: compress and restore in the huff archive format.
//
// The archive is the one `huff a` writes and `huff d` reads (see the manual
// page, huff(1), and doc/format.md): a text header, a code table and the
// packed Huffman codes of the input. The same input always gives the same
// archive. Nothing here prints, opens files or keeps state between calls.
//
//   #include <huff/codec.h>
//   std::vector<std::uint8_t> archive = huff::compress_buffer(bytes);
//   std::vector<std::uint8_t> restored = huff::decompress_buffer(archive);
//
// With CMake: find_package(huff) and link to huff::codec.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "error.h"   // huff::bad_archive, huff::no_root
#include "stream.h"  // huff::source, huff::sink

namespace huff {

// The whole archive of `in`.
std::vector<std::uint8_t> compress_buffer(std::span<const std::uint8_t> in);

// The bytes stored in an archive. Throws huff::bad_archive for an archive
// that is damaged, cut short or not an archive at all, with a reason such as
// "archive is truncated"; no_root when the decoding tree cannot be allocated.
std::vector<std::uint8_t> decompress_buffer(std::span<const std::uint8_t> archive_bytes);

// Compresses a stream into `out`, with memory that does not grow with the
// input. The input is read twice: first through `counting`, to count its
// byte values, then through `encoding`, which must yield the same bytes again
// (for a file: two openings of it). Throws std::runtime_error when the second
// reading is not the same length or holds a byte value the first did not;
// what `out` has received by then is not an archive.
void compress_stream(source& counting, source& encoding, sink& out);

// Restores the archive that `in` yields into `out`, reading it once with
// memory that does not grow with the archive. Throws what decompress_buffer
// throws; the bytes written to `out` before a bad_archive are not to be
// trusted.
void decompress_stream(source& in, sink& out);

}  // namespace huff
