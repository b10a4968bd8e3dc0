// SPDX-License-Identifier: MIT
// huff: whole-file static Huffman coding over byte values.
//
// Types and sizes shared by the code tree, the compressor, the decoding tree
// and the decompressor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace huff {

// Every table indexed by byte value has this many entries.
inline constexpr int table_size = 256;

// A code string spells one code as the characters '0' and '1', first bit
// first. A tree over at most 256 leaves is at most 255 levels deep, so no code
// is longer than this.
inline constexpr int code_capacity = 255;

// A node of either tree. The compressor's tree carries weights and code
// strings; the decoding tree carries neither (weight 0, empty code).
struct node {
  std::int64_t weight = 0;
  std::int32_t depth = 0;
  std::string code;
  std::uint8_t symbol = 0;
  node* parent = nullptr;
  node* left = nullptr;   // reached by bit 0, character '0'
  node* right = nullptr;  // reached by bit 1, character '1'
};

// Occurrence counts by byte value. 64-bit: inputs of 2^31 bytes and more are
// counted exactly.
using counts = std::array<std::uint64_t, table_size>;

// The code table: one code string per byte value, empty for byte values that
// do not occur (and for the only byte value of a one-symbol input).
using code_table = std::array<std::string, table_size>;

// An array of n values left uninitialised, for buffers that are written
// before they are read.
template <class T>
std::unique_ptr<T[]> uninitialized_array(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

}  // namespace huff
