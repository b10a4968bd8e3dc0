// SPDX-License-Identifier: MIT
// The compressor's codec: counting, the archive header and code table, and
// the packed data field. Pure: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "huff.h"
#include "huff/codec.h"

namespace huff {

class worker;

// Adds the byte counts of [p, p + n) to mas.
void count_bytes(const std::uint8_t* p, std::size_t n, counts& mas);

// count_bytes() in two steps, so that the caller can do other work (read
// the next piece) while the second thread, when there is one, counts the
// end of the piece: begin() hands that part over, end() counts the first
// `head_32nds` thirty-seconds and waits; it returns true when the second
// thread had finished before this one (it could have taken more). The bytes
// must stay unchanged, and end() must be called, before the piece or the
// counter goes.
class byte_counter {
 public:
  void begin(const std::uint8_t* p, std::size_t n, unsigned head_32nds = 16);
  bool end(counts& mas);

 private:
  const std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t h_ = 0;
  worker* w_ = nullptr;
  counts other_{};
};

// Number of byte values that occur.
int count_distinct(const counts& mas);

// Sum of all counts: the input length.
std::uint64_t total_length(const counts& mas);

// The code table for the counts: build_tree and make_codes.
code_table make_code_table(const counts& mas);

// The archive's header and code table: "<length> <chnum>" and one entry per
// byte value that occurs, in ascending order.
std::string write_header(const counts& mas, const code_table& codemas);

// Total number of code bits of the data field.
std::uint64_t total_bits(const counts& mas, const code_table& codemas);

// Size of the whole archive whose header is `head`: the header, the code
// bits and the final byte.
inline std::uint64_t archive_size(const std::string& head, const counts& mas, const code_table& codemas) {
  return head.size() + total_bits(mas, codemas) / 8 + 1;
}

// Packs the codes of the input bytes into the data field, chunk by chunk.
class encoder {
 public:
  // `mas` tells which byte values occur (a one-symbol input has one, with
  // the empty code); `codemas` gives their codes.
  encoder(const counts& mas, const code_table& codemas);

  // Appends the packed bytes of [p, p + n) to out. Bits that do not yet fill
  // a byte stay pending until the next call or finish().
  void encode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out);

  // encode() in two steps, as byte_counter: encode_begin() hands the end of
  // the piece to the second thread, encode_end() encodes the first
  // `head_32nds` thirty-seconds, waits and appends the bytes of the whole;
  // it returns true when the second thread had finished first.
  void encode_begin(const std::uint8_t* p, std::size_t n, unsigned head_32nds = 15);
  bool encode_end(std::vector<std::uint8_t>& out);

  // Appends the last byte: the pending bits followed by 0 bits, or 0x00 when
  // nothing is pending.
  void finish(std::vector<std::uint8_t>& out);

  // True once a byte value without a code has been passed to encode(): the
  // input is not the one the code table was made for.
  bool saw_uncoded() const { return uncoded_ != 0; }

  // Code bits written so far, pending bits included.
  std::uint64_t bits() const { return written_ * 8 + n_; }

 private:
  struct entry {
    std::uint64_t lcode;  // code bits, first bit in the top bit
    std::uint32_t len;    // code length; flag `uncoded_flag` for no code
  };
  static constexpr std::uint32_t uncoded_flag = 0x100;
  static constexpr std::uint32_t wide_flag = 0x200;  // too long for four between flushes

  struct bit_state {
    std::uint64_t acc;    // pending bits, first in the top bit
    std::uint32_t cnt;    // number of pending bits
    std::uint32_t flags;  // the length fields seen, or-ed
  };
  void encode_fast(const std::uint8_t* p, std::size_t n, std::uint8_t*& out, bit_state& st) const;
  void encode_pairs(const std::uint8_t* p, std::size_t n, std::uint8_t*& out, bit_state& st) const;
  void encode_any(const std::uint8_t* p, std::size_t n, std::uint8_t*& out, bit_state& st) const;
  void make_pairs();
  void encode_long(const std::uint8_t* p, std::size_t n, std::uint8_t*& out);
  void put(std::uint64_t lcode, std::uint32_t len, std::uint8_t*& out);

  entry table_[table_size];
  // For large inputs: the codes of two bytes together, indexed by the first
  // byte plus 256 times the second: bits 6-31 the two codes, the last bit in
  // bit 6; bit 5 set when the pair is longer than 26 bits or a byte has no
  // code; bits 0-4 the total length. And the codes one at a time: bits 8-63
  // the code, last bit in bit 8; bit 7 set for no code; bits 0-5 the length.
  std::unique_ptr<std::uint32_t[]> pairs_;
  std::uint64_t singles_[table_size] = {};
  std::vector<std::string> long_codes_;      // codes over 56 bits, as text
  std::unique_ptr<std::uint8_t[]> scratch_;  // the packed bytes of one call
  std::size_t scratch_size_ = 0;
  std::unique_ptr<std::uint8_t[]> scratch2_;  // the second thread's part
  std::size_t scratch2_size_ = 0;
  std::uint32_t max_len_ = 0;
  bool one_symbol_ = false;
  std::uint8_t only_symbol_ = 0;
  std::uint64_t acc_ = 0;      // pending bits, first in the top bit
  std::uint32_t n_ = 0;        // number of pending bits, 0..7 between calls
  std::uint64_t written_ = 0;  // whole bytes written
  std::uint32_t uncoded_ = 0;
  // The piece between encode_begin() and encode_end().
  const std::uint8_t* p_ = nullptr;
  std::size_t in_ = 0;
  std::size_t head_ = 0;  // bytes this thread encodes
  worker* w_ = nullptr;   // the second thread, when it has the rest
  std::uint8_t* o2_ = nullptr;
  bit_state st2_{};
};

}  // namespace huff
