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

// Capacity of the window the decompressor reads an archive through.
inline constexpr std::size_t read_window = 1 << 20;

struct archive {
  std::uint64_t length = 0;  // uncompressed length
  int chnum = 0;             // number of table entries
  std::vector<code_entry> mas;
  decoding_tree tree;
};

// Reads the header and the code table, and rebuilds and checks the tree;
// leaves in.pos_ at the first data byte. Throws bad_archive.
//
// The header's numbers are read as "%d" reads them. The writer puts the first
// table entry straight after chnum's digits, so when the smallest byte value
// is a digit that reading runs into it; then the shorter digit runs are tried
// as chnum and the one whose table is valid is taken.
archive read_archive(input_buffer& in);

// Decodes the data field: writes `a.length` bytes to out, then checks that
// the field ends where the codes do, with 0 padding bits and the final byte.
// Throws bad_archive. With a team, the lanes of each block are shared out
// among its threads as units; the source and the sink are called on this
// thread only.
void decode_data(const archive& a, input_buffer& in, sink& out, team* t = nullptr);

// The same result by a plain walk of the tree one bit at a time, over a data
// field in memory. Slow; the reference the fast decoder is tested against.
std::vector<std::uint8_t> decode_data_simple(const archive& a, std::span<const std::uint8_t> data);

}  // namespace huff
