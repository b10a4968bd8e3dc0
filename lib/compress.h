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

class team;

// Inputs this large are shared out as units among a team's threads.
inline constexpr std::size_t parallel_min = std::size_t{1} << 16;
// The bytes of input in one unit of counting or encoding.
inline constexpr std::size_t unit_bytes = std::size_t{1} << 15;

// Adds the byte counts of [p, p + n) to mas, on this thread.
void count_bytes(const std::uint8_t* p, std::size_t n, counts& mas);

// count_bytes() in two steps, so that the caller can do other work (read
// the next piece) while the threads of a team count: begin() hands the
// piece over as units of unit_bytes, each counted into a table of its own;
// end() counts the units nobody has taken, waits for the others and adds
// the tables up. Without a team, or for a small piece, end() counts it all.
// The bytes must stay unchanged, and end() must be called, before the piece
// or the counter goes.
class byte_counter {
 public:
  explicit byte_counter(team* t = nullptr) : team_(t) {}
  byte_counter(const byte_counter&) = delete;
  byte_counter& operator=(const byte_counter&) = delete;
  void begin(const std::uint8_t* p, std::size_t n);
  void end(counts& mas);
  // end() on the way out of an exception: only waits for the team.
  void abandon() noexcept;

 private:
  team* team_;
  const std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0;
  bool shared_ = false;
  std::vector<counts> units_;
  struct job {
    byte_counter* self;
    void operator()(std::size_t u, unsigned slot) const;
  } job_{this};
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
  // the empty code); `codemas` gives their codes. Large pieces are shared
  // out among the threads of `t`, when given.
  encoder(const counts& mas, const code_table& codemas, team* t = nullptr);
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  // Appends the packed bytes of [p, p + n) to out. Bits that do not yet fill
  // a byte stay pending until the next call or finish().
  void encode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out);

  // encode() in two steps, as byte_counter: encode_begin() hands the piece
  // to the team as units of unit_bytes, each encoded from a byte boundary
  // into a scratch area of its own; encode_end() encodes the units nobody
  // has taken, waits for the others and appends their bytes in order, each
  // moved on by the bits left pending before it.
  void encode_begin(const std::uint8_t* p, std::size_t n);
  void encode_end(std::vector<std::uint8_t>& out);
  // encode_end() on the way out of an exception: only waits for the team.
  void abandon() noexcept;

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
  // Appends n bytes whose codes began on a byte boundary and left `tail`
  // pending, after the bits pending now.
  void append_shifted(const std::uint8_t* src, std::size_t n, const bit_state& tail, std::vector<std::uint8_t>& out);
  // Worst-case bytes the codes of n input bytes take, with room for the
  // 8-byte stores past the last whole byte. Worked out in 64 bits, as the
  // product passes 32 bits long before n does; std::bad_alloc where it does
  // not fit in a size_t.
  std::size_t room_for(std::uint64_t n) const;
  // Most input bytes encode() hands to encode_begin() at a time, so that the
  // scratch area of one call stays within max_room.
  std::size_t max_call() const;
  static constexpr std::uint64_t max_room = std::uint64_t{1} << 26;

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
  team* team_;
  std::uint32_t max_len_ = 0;
  bool one_symbol_ = false;
  std::uint8_t only_symbol_ = 0;
  std::uint64_t acc_ = 0;      // pending bits, first in the top bit
  std::uint32_t n_ = 0;        // number of pending bits, 0..7 between calls
  std::uint64_t written_ = 0;  // whole bytes written
  std::uint32_t uncoded_ = 0;
  // The piece between encode_begin() and encode_end(), and when it is
  // shared out, where each unit's bytes went and what it left pending.
  const std::uint8_t* p_ = nullptr;
  std::size_t in_ = 0;
  bool shared_ = false;
  std::vector<std::uint8_t*> unit_end_;
  std::vector<bit_state> unit_tail_;
  struct job {
    encoder* self;
    void operator()(std::size_t u, unsigned slot) const;
  } job_{this};
};

}  // namespace huff
