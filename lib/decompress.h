// SPDX-License-Identifier: MIT
// The decompressor's codec: the archive header and code table, and the
// decoding of the data field. Pure: bytes in, bytes out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "huff/codec.h"
#include "huff/stream.h"
#include "input_buffer.h"
#include "rebuild.h"

namespace huff {

class team;

// Capacity of the window the decompressor reads an archive through. Builds
// with HUFF_SMALL_BLOCKS (for fuzzing and testing only) shrink it, with the
// blocks of lanes (decompress.cpp), so that small archives reach what large
// ones do: a window that moves, several blocks in flight. It stays large
// enough for the header and the longest table (header.cpp); the archives and
// the bytes restored are the same.
#ifdef HUFF_SMALL_BLOCKS
inline constexpr std::size_t read_window = 144 << 10;
#else
inline constexpr std::size_t read_window = 1 << 20;
#endif
// After a block of lanes where half the lanes or more failed to synchronise
// (and were decoded again), this many bytes of the data field are decoded as
// one stream before lanes are tried again: 32 lanes (decompress.cpp).
#ifdef HUFF_SMALL_BLOCKS
inline constexpr std::uint64_t lane_pause_bytes = 16 << 10;
#else
inline constexpr std::uint64_t lane_pause_bytes = 512 << 10;
#endif
// The window for a restore shared among `threads` threads that may be
// awake at once (team::awake_at_once()): four times the bytes of the blocks
// of lanes it keeps started, and at least read_window.
std::size_t read_window_size(unsigned threads);

struct archive {
  std::uint64_t length = 0;  // uncompressed length
  int chnum = 0;             // number of table entries
  std::vector<code_entry> mas;
  decoding_tree tree;
  std::uint64_t data_start = 0;  // offset of the data field in the archive
};

// Reads the header and the code table, and rebuilds and checks the tree.
// Returns every reading of the header whose table is valid, in the order of
// preference, and leaves in.pos() at the first one's data. Throws bad_archive
// when there is none, with what is wrong with the first reading whose
// entries are all there, or else with the reason the "%d" reading fails.
//
// The header's numbers are read as "%d" reads them, and that reading of
// chnum comes first. The writer puts the first table entry straight after
// chnum's digits, so when the smallest byte value is a digit that reading
// runs into it; then the shorter beginnings of the digit run that give a
// count of at most 256 follow, longest first.
//
// The first valid reading is the one to decode: when a later reading also
// restores in full, no earlier one has a valid table. (A later reading of
// one entry has the empty code, and its data field is the one byte after
// it, too short for the ten or more entries of any earlier reading. A later
// reading of n >= 2 entries has n <= 25, for an earlier count of at most
// 256, so its codes are at most 24 bits long: its first code length is not a
// digit, and the earlier reading has one digit more. That reading's first
// entry then has a code length of 48 or 49 (the later one's first code
// character) and its code runs over the later one's second length byte,
// which is not 0 or 1.) So the data field is read once, and an archive
// from a pipe needs no second reading.
std::vector<archive> read_readings(input_buffer& in);
// The first of them.
archive read_archive(input_buffer& in);

// Where a restore's bytes go: to a sink, in chunks of 64 KiB, or straight
// into the caller's memory, each byte written once, in place.
struct output {
  sink* to = nullptr;
  // Without a sink: room for the archive's length, and nothing past it is
  // written.
  std::uint8_t* dst = nullptr;
  // Without a sink: told the bytes placed so far, as they are.
  const progress_fn* progress = nullptr;
  void report(std::uint64_t done) const {
    if (progress != nullptr && *progress) (*progress)(done);
  }
};

// Decodes the data field: writes `a.length` bytes to out, then checks that
// the field ends where the codes do, with 0 padding bits and the final byte.
// Throws bad_archive. With a team, the lanes of each block are shared out
// among its threads as units; the source and the sink are called on this
// thread only.
void decode_data(const archive& a, input_buffer& in, const output& out, team* t = nullptr);
inline void decode_data(const archive& a, input_buffer& in, sink& out, team* t = nullptr) {
  decode_data(a, in, output{&out}, t);
}

// The same result by a plain walk of the tree one bit at a time, over a data
// field in memory. Slow; the reference the fast decoder is tested against.
std::vector<std::uint8_t> decode_data_simple(const archive& a, std::span<const std::uint8_t> data);

}  // namespace huff
