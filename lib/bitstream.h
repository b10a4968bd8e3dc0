// SPDX-License-Identifier: MIT
// The data field's bit stream: one writer for the encoder, one reader for the
// decoders.
//
// The stream is packed MSB first: bit i of the stream is bit 7 - i % 8 of
// byte i / 8. The writer keeps the bits it has not yet written for good at
// the bottom of a 64-bit word, the last in bit 0, and takes codes the same
// way (the code's last bit in bit 0, the bits above zero), so a code joins
// them with a shift and an or, whatever its length. The reader hands out the
// next bits at the top of a word, the first in bit 63, so that the first k
// of them are the word shifted right by 64 - k: a table index.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bits.h"

namespace huff {

// Appends codes to a buffer. The `count` pending bits are the low bits of
// `acc`, the last in bit 0; the bits above them are left over from bits
// already written and mean nothing. `out` is where the first pending bit's
// byte goes. flush() writes the whole bytes among the pending bits and keeps
// at most 7, so that up to 56 bits can be added between flushes.
//
// A writer is a value: a loop copies it into a local, works on the copy (its
// three fields then live in registers) and hands it back at the end.
struct bit_writer {
  std::uint64_t acc = 0;
  std::uint32_t count = 0;
  std::uint8_t* out = nullptr;

  static constexpr std::uint32_t max_after_flush = 7;
  static constexpr std::uint32_t max_between_flushes = 63 - max_after_flush;

  // Adds the low `len` bits of `code` (len < 64), the bits above them zero.
  void add(std::uint64_t code, std::uint32_t len) {
    acc = acc << len | code;
    count += len;
  }
  // Adds n whole bytes from src, which must not overlap the 8 bytes past
  // them at `out`; those must be writable.
  void add_bytes(const std::uint8_t* src, std::size_t n) {
    if (count == 0) {
      std::memcpy(out, src, n);
      out += n;
      return;
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t x = load_be64(src + i);
      store_be64(out + i, acc << (64 - count) | x >> count);
      acc = x;
    }
    out += i;
    for (; i < n; ++i) {
      add(src[i], 8);
      flush();
    }
  }
  // Writes the whole bytes of the pending bits with one 8-byte store at
  // `out`: the 8 bytes there must be writable. The pending bits go to the
  // top of the stored word by a rotation, so the bytes past the whole ones
  // hold the rest of them and then bits of no meaning: the next flush
  // writes those bytes again, and nothing reads them before.
  void flush() {
    // A rotation right by count, written out: std::rotr's count is int in
    // the standard but unsigned in some libraries.
    store_be64(out, acc >> count | acc << ((64 - count) & 63));
    out += count >> 3;
    count &= 7;
  }
  // The pending bits alone, the bits above them zero (count < 64).
  std::uint64_t pending() const { return acc & ((std::uint64_t{1} << count) - 1); }
};

// Reads the bit stream in `buf` at bit positions counted from its start.
// A read at position p loads the 8 bytes from byte p / 8 on: they must be
// readable.
struct bit_reader {
  const std::uint8_t* buf;

  // Bits valid in peek(): 64 less the up to 7 shifted out at the bottom.
  static constexpr int peek_bits = 57;
  // Bits valid in peek_marked().
  static constexpr int marked_bits = 56;

  // The next 64 bits from `pos`, the first in bit 63; the first peek_bits
  // of them are the stream's.
  std::uint64_t peek(std::uint64_t pos) const { return load_be64(buf + (pos >> 3)) << (pos & 7); }

  // The next marked_bits bits from `pos` at the top, and ones below them
  // (bits 0-7). After the word has been shifted left by c bits in all, c at
  // most marked_bits, its lowest one is at bit c, so used() tells c without
  // counting it apart; the ones reach the top bits only after more than
  // marked_bits - k bits, for a reader of the top k.
  std::uint64_t peek_marked(std::uint64_t pos) const { return peek(pos) | 0xff; }
  static std::uint64_t used(std::uint64_t marked) { return static_cast<std::uint64_t>(std::countr_zero(marked)); }

  // The bit at `pos`; reads only its byte.
  bool bit(std::uint64_t pos) const { return ((buf[pos >> 3] >> (7 - (pos & 7))) & 1) != 0; }
};

static_assert(bit_writer::max_after_flush + bit_writer::max_between_flushes < 64,
              "the bits pending before a flush fit the word, and add() shifts by less than 64");
static_assert(bit_reader::marked_bits + 8 == 64, "the ones sit below the valid bits");

}  // namespace huff
