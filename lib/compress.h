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

#include "bitstream.h"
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

// The pieces of an input, one after another: each next() gives a piece,
// the one before staying valid until the next call.
class piece_reader {
 public:
  virtual ~piece_reader() = default;
  // The next piece at p, or 0 at the end.
  virtual std::size_t next(const std::uint8_t*& p) = 0;
};

// The compression pipeline, pass one: counts the pieces of `in` into mas,
// the team counting each piece while this thread reads the next; adds the
// bytes to `counted` and reports it to progress (when set) after each.
void count_pieces(piece_reader& in, team* t, counts& mas, std::uint64_t& counted, const progress_fn& progress);

// Pass two: writes `head` and the data field of the pieces of `in` to out,
// the team encoding each piece while this thread writes what the piece
// before gave and reads the next; reports the bytes encoded to progress
// (when set) after each. Throws input_changed when the pieces are not
// `length` bytes of the byte values `mas` counted.
void encode_pieces(piece_reader& in, sink& out, const counts& mas, const code_table& codemas,
                   const std::vector<std::uint8_t>& head, std::uint64_t length, team* t, const progress_fn& progress);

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
  //
  // With `hold`, encode_end() leaves a shared piece's bytes where the units
  // put them, for append_held() to append while the team encodes the next
  // piece (which then goes to a second scratch area): appending is the one
  // part of a shared piece this thread does alone. A held piece is appended
  // first by the next encode_end() that appends, and must be appended before
  // finish(), saw_uncoded() or bits() tell the whole story.
  void encode_begin(const std::uint8_t* p, std::size_t n);
  void encode_end(std::vector<std::uint8_t>& out, bool hold = false);
  void append_held(std::vector<std::uint8_t>& out);
  // encode_end() on the way out of an exception: only waits for the team.
  void abandon() noexcept;

  // Appends the last byte: the pending bits followed by 0 bits, or 0x00 when
  // nothing is pending.
  void finish(std::vector<std::uint8_t>& out);

  // True once a byte value without a code has been passed to encode(): the
  // input is not the one the code table was made for.
  bool saw_uncoded() const { return uncoded_ != 0; }

  // Code bits written so far, pending bits included.
  std::uint64_t bits() const { return written_ * 8 + pending_.count; }

 private:
  // The code of one byte value, for the loops that take a byte at a time.
  //   code  the code, last bit in bit 0, the bits above zero; 0 for a
  //         code longer than max_fast_len (those go through long_codes_)
  //   info  bits 0-7  the code length (0 for a byte value without a code)
  //         bit 8     uncoded_flag: the byte value has no code
  //         bit 9     wide_flag: too long for four codes between flushes
  struct entry {
    std::uint64_t code;
    std::uint32_t info;
    std::uint32_t length() const { return info & length_mask; }
  };
  static constexpr std::uint32_t length_mask = 0xff;
  static constexpr std::uint32_t uncoded_flag = 0x100;
  static constexpr std::uint32_t wide_flag = 0x200;

  // An entry of pairs_: the codes of two bytes together, for large inputs.
  //   bits 6-31  the first byte's code, then the second's, the last bit in
  //              bit 6
  //   bit 5      escape: the pair is longer than max_pair_len bits, or a
  //              byte has no code; the bits above are then 0
  //   bits 0-4   the length of the two codes
  struct pair_entry {
    static constexpr int code_shift = 6;
    static constexpr std::uint32_t escape = 1u << 5;
    static constexpr std::uint32_t length_mask = escape - 1;
    static constexpr std::uint32_t make(std::uint64_t code, std::uint32_t len) {
      return static_cast<std::uint32_t>(code << code_shift) | len;
    }
    static constexpr std::uint32_t code(std::uint32_t e) { return e >> code_shift; }
    static constexpr std::uint32_t length(std::uint32_t e) { return e & length_mask; }
  };

  // An entry of singles_: the code of one byte, for the pair loop's rounds
  // of one code at a time.
  //   bits 8-63  the code, last bit in bit 8
  //   bit 7      no code
  //   bits 0-5   the code length
  struct single_entry {
    static constexpr int code_shift = 8;
    static constexpr std::uint64_t uncoded = 0x80;
    static constexpr std::uint64_t length_mask = 63;
    static constexpr std::uint64_t make(const entry& e) {
      return (e.info & uncoded_flag) != 0 ? uncoded : e.code << code_shift | e.length();
    }
    static constexpr std::uint64_t code(std::uint64_t e) { return e >> code_shift; }
    static constexpr std::uint32_t length(std::uint64_t e) { return static_cast<std::uint32_t>(e & length_mask); }
  };

  // The loops: each appends the codes of [p, p + n) through w and returns
  // the `info` flags of the bytes it saw, or-ed (at least uncoded_flag when
  // one has no code).
  std::uint32_t encode_fast(const std::uint8_t* p, std::size_t n, bit_writer& w) const;
  std::uint32_t encode_pairs(const std::uint8_t* p, std::size_t n, bit_writer& w) const;
  std::uint32_t encode_any(const std::uint8_t* p, std::size_t n, bit_writer& w) const;
  std::uint32_t encode_long(const std::uint8_t* p, std::size_t n, bit_writer& w) const;
  void make_pairs();
  // encode_end()'s three cases: one symbol (only checks the input), the
  // units of a shared piece, and a piece encoded here.
  void check_one_symbol();
  void append_units(int area, std::vector<std::uint8_t>& out);
  void encode_here(std::vector<std::uint8_t>& out);
  // Appends the bytes of a unit, which began on a byte boundary at `start`
  // and ended as `unit` (its pending bits included), after the bits
  // pending now.
  void append_unit(const std::uint8_t* start, const bit_writer& unit, std::vector<std::uint8_t>& out);
  // Scratch area `area`, made at least `need` bytes long.
  std::uint8_t* scratch(int area, std::size_t need);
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
  // For large inputs: pair entries indexed by the first byte plus 256 times
  // the second.
  std::unique_ptr<std::uint32_t[]> pairs_;
  std::uint64_t singles_[table_size] = {};
  std::vector<std::string> long_codes_;  // codes over 56 bits, as text
  // The packed bytes of one call, or of the units of a shared piece: two
  // areas, the held piece's and the next one's.
  std::unique_ptr<std::uint8_t[]> scratch_[2];
  std::size_t scratch_size_[2] = {};
  int area_ = 0;   // the area of the piece being encoded
  int held_ = -1;  // the area of a piece not yet appended, or -1
  team* team_;
  std::uint32_t max_len_ = 0;
  bool one_symbol_ = false;
  std::uint8_t only_symbol_ = 0;
  // The bits pending between calls, 0 to 7 of them; its `out` is set for
  // each call.
  bit_writer pending_;
  std::uint64_t written_ = 0;  // whole bytes written
  std::uint32_t uncoded_ = 0;
  // The piece between encode_begin() and encode_end(), and when it is
  // shared out, where each unit ended and the flags it saw.
  const std::uint8_t* p_ = nullptr;
  std::size_t in_ = 0;
  bool shared_ = false;
  struct unit_end {
    bit_writer w;
    std::uint32_t flags;
  };
  std::vector<unit_end> units_[2];
  struct job {
    encoder* self;
    void operator()(std::size_t u, unsigned slot) const;
  } job_{this};
};

}  // namespace huff
