// SPDX-License-Identifier: MIT
// Archive layout constants.
//
// An archive is, back to back:
//   length     decimal ASCII digits, the uncompressed length in bytes
//   ' '        one space
//   chnum      decimal ASCII digits, the number of distinct byte values
//   table      chnum entries in ascending byte order, each:
//                symbol (1 byte), l (1 byte, 0..255), l characters '0'/'1'
//   data       the codes of the input bytes, packed MSB first, then 0 bits up
//              to a byte boundary; the last byte is always written, so the
//              field is floor(B / 8) + 1 bytes long for B code bits.
// There is no magic number, version or checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace huff::format {

inline constexpr char separator = ' ';
inline constexpr char bit0 = '0';
inline constexpr char bit1 = '1';

// Largest chnum: every byte value occurs.
inline constexpr int max_chnum = 256;

// Bytes of one table entry before its code characters: symbol and l.
inline constexpr std::size_t entry_head = 2;

// Largest code table: 256 entries of 2 + 255 bytes.
inline constexpr std::size_t max_table_bytes = 256 * (entry_head + 255);

// Size of the data field for a total of `bits` code bits.
constexpr std::uint64_t data_bytes(std::uint64_t bits) { return bits / 8 + 1; }

}  // namespace huff::format
