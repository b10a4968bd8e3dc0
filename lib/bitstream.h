// SPDX-License-Identifier: MIT
// The data field's bit stream: one writer for the encoder, one reader for the
// decoders.
//
// The stream is packed MSB first: bit i of the stream is bit 7 - i % 8 of
// byte i / 8. Wherever bits of the stream are held in a 64-bit word, they
// sit at its top: the first in bit 63, the next in bit 62, and so on, with
// the bits below them zero. Codes are kept the same way (the first code bit
// in bit 63), so a code joins the pending bits with a shift and an or, and
// the pending bits go out as they are with one big-endian 8-byte store.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bits.h"

namespace huff {

// Appends codes to a buffer. `acc` holds the `count` pending bits, which are
// not yet written for good, at its top (see above); `out` is where the first
// of them goes. flush() writes the whole bytes among them and keeps at most
// 7 pending, so between flushes up to 56 bits can be added.
//
// A writer is a value: a loop copies it into a local, works on the copy (its
// three fields then live in registers) and hands it back at the end.
struct bit_writer {
  std::uint64_t acc = 0;
  std::uint32_t count = 0;
  std::uint8_t* out = nullptr;

  // Most bits pending after a flush, and so the most that can be added
  // between two flushes (count may reach 63, not 64: see flush()).
  static constexpr std::uint32_t max_after_flush = 7;
  static constexpr std::uint32_t max_between_flushes = 63 - max_after_flush;

  // Adds a code held in the top `len` bits of `code`, the bits below zero.
  void add_top(std::uint64_t code, std::uint32_t len) {
    acc |= code >> count;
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
      store_be64(out + i, acc | x >> count);
      acc = x << (64 - count);
    }
    out += i;
    for (; i < n; ++i) {
      add_top(std::uint64_t{src[i]} << 56, 8);
      flush();
    }
  }
  // Writes the whole bytes of the pending bits with one 8-byte store at
  // `out`: the 8 bytes there must be writable. The bytes past the whole ones
  // hold the pending bits and are written again by the next flush.
  void flush() {
    store_be64(out, acc);
    out += count >> 3;
    acc <<= count & ~7u;
    count &= 7;
  }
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

  // The next marked_bits bits from `pos` at the top, and a marker bit below
  // them (bit 7). After the word has been shifted left by c bits in all, the
  // marker is at bit 7 + c, so used() tells c without counting it apart.
  std::uint64_t peek_marked(std::uint64_t pos) const { return (peek(pos) & ~std::uint64_t{0xff}) | 0x80; }
  static std::uint64_t used(std::uint64_t marked) { return static_cast<std::uint64_t>(std::countr_zero(marked)) - 7; }

  // The bit at `pos`; reads only its byte.
  bool bit(std::uint64_t pos) const { return ((buf[pos >> 3] >> (7 - (pos & 7))) & 1) != 0; }
};

static_assert(bit_writer::max_after_flush + bit_writer::max_between_flushes <= 63,
              "flush() shifts by at most 56: the pending bits never reach 64");
static_assert(bit_reader::marked_bits + 8 == 64, "the marker sits below the valid bits");

}  // namespace huff
