// SPDX-License-Identifier: MIT
// The compressor's codec: counting, the archive header and code table, and
// the packed data field. Pure: bytes in, bytes out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitstream.h"
#include "code_types.h"
#include "cpu.h"
#include "huff/codec.h"

namespace huff {

class team;

// Inputs this large are shared out as units among a team's threads.
inline constexpr std::size_t parallel_min = std::size_t{1} << 16;
// The bytes of input in one unit of counting or encoding.
inline constexpr std::size_t unit_bytes = std::size_t{1} << 15;

// Adds the byte counts of [p, p + n) to mas, on this thread.
void count_bytes(const std::uint8_t* p, std::size_t n, counts& mas);

// The counts of one unit, kept from pass one for an input in memory so that
// pass two knows where each unit's bits go without looking at it again.
using unit_counts = std::array<std::uint16_t, table_size>;
static_assert(unit_bytes <= 0xffff, "a unit's counts fit 16 bits");

// count_bytes() in two steps, so that the caller can do other work (read
// the next piece, start it) while the threads of a team count: begin()
// hands the piece over as units of unit_bytes; end() counts the units
// nobody has taken of the oldest piece begun, waits for the others and adds
// their counts to mas. Up to max_pieces pieces may be begun and not ended.
// Without a team, or for a small piece, end() counts it all. The bytes must
// stay unchanged, and end() must be called, before the piece or the counter
// goes.
//
// The units of pieces without `keep` go to tables of the thread that
// counts them, by pairs of bytes once the counter has begun
// shared_pairs_min bytes, or on one thread 256 KiB (a table of 256 KiB a
// thread, for the first pair_slots of them). end() with `more` may leave a
// piece's counts there; an end() without it, which must be of the last
// piece begun, adds them all to mas.
class byte_counter {
 public:
  static constexpr int max_pieces = 2;
  static constexpr std::uint64_t shared_pairs_min = std::uint64_t{1} << 21;
  static constexpr unsigned pair_slots = 8;

  explicit byte_counter(team* t = nullptr);
  ~byte_counter();
  byte_counter(const byte_counter&) = delete;
  byte_counter& operator=(const byte_counter&) = delete;
  // With `keep`, the counts of unit u of the piece go to keep[u] (and to
  // mas at end()).
  void begin(const std::uint8_t* p, std::size_t n, unit_counts* keep = nullptr);
  void end(counts& mas, bool more = false);
  // The pieces begun, given up on the way out of an exception: waits for
  // the team and drops what the pieces since the last end() without `more`
  // counted.
  void abandon() noexcept;

 private:
  // What one thread counted of pieces without `keep`.
  struct tally;
  struct piece;
  struct job {
    piece* of;
    void operator()(std::size_t u, unsigned slot) const;
  };
  struct piece {
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    unit_counts* units = nullptr;  // keep
    tally* tallies = nullptr;      // by the team's slot, without keep
    bool shared = false;
    bool pairs = false;    // the units go through the pair tables
    std::uint32_t id = 0;  // the team's job
    job work{this};
  };
  void add_up_tallies(counts& mas);
  team* team_;
  piece pieces_[max_pieces];
  unsigned begun_ = 0, ended_ = 0;
  std::uint64_t seen_ = 0;      // bytes begun
  std::vector<tally> tallies_;  // by the team's slot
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
// With `keep`, also the counts of each unit of unit_bytes, keep[u] for the
// unit at u * unit_bytes (the pieces then start at multiples of unit_bytes).
//
// `keep` comes after the fifth parameter on purpose: GCC 12 for s390x,
// where the fifth argument's register also brings the exception to a
// handler, gave a caller's catch (...) the constant passed there (a null
// `keep`) instead of the exception, and crashed in __cxa_begin_catch.
void count_pieces(piece_reader& in, team* t, counts& mas, std::uint64_t& counted, const progress_fn& progress,
                  unit_counts* keep);

// Pass two: writes `head` and the data field of the pieces of `in` to out,
// the team encoding each piece while this thread reads the next, starts it
// and writes what the piece before gave; reports the bytes encoded to
// progress (when set) after each. With `kept`, the unit counts pass one
// kept of these very bytes (the pieces then start at multiples of
// unit_bytes). Throws input_changed when the pieces are not `length` bytes
// of the byte values `mas` counted.
void encode_pieces(piece_reader& in, sink& out, const counts& mas, const code_table& codemas,
                   const std::vector<std::uint8_t>& head, std::uint64_t length, team* t, const unit_counts* kept,
                   const progress_fn& progress);

// encode_pieces() into the `capacity` bytes at dst, the data field's bytes
// encoded where they go; returns the archive's size. Throws input_changed
// where the pieces are not the bytes counted, or their archive does not
// fit.
std::size_t encode_pieces_into(piece_reader& in, std::uint8_t* dst, std::size_t capacity, const counts& mas,
                               const code_table& codemas, const std::vector<std::uint8_t>& head, std::uint64_t length,
                               team* t, const unit_counts* kept, const progress_fn& progress);

// Packs the codes of the input bytes into the data field, piece by piece.
//
// A piece shared out among a team's threads is cut into units of
// unit_bytes, each encoded by one thread. Where the counts of its units were
// kept from pass one (bytes in memory), each unit writes its codes straight
// into their place in the piece's bytes: a unit starts at the bit where the
// units before it end, which their counts and the code lengths tell before
// any is encoded. Otherwise (bytes read again from a source) each unit is
// encoded from a byte boundary into scratch of its own, and once the piece's
// units are done the team copies each into its place, moved on by the bits
// before it: cheaper than a pass over the piece summing code lengths first
// (doc/performance.md, "Encoding once"). Either way a unit writes the bytes
// from the one its first bit is in to the one before its last bit's, the
// bits of an earlier unit in its first byte left 0; the bits of its last
// byte are kept aside and or-ed into the next unit's first byte when the
// piece ends, so that no byte is written by two threads. The piece's bytes
// go to the sink from where the units left them.
class encoder {
 public:
  // Pieces that may be begun and not ended.
  static constexpr int max_pieces = 2;

  // `mas` tells which byte values occur (a one-symbol input has one, with
  // the empty code); `codemas` gives their codes. Large pieces are shared
  // out among the threads of `t`, when given.
  // The pair loop runs as `v` (cpu.h; the same bytes whichever); one the
  // processor does not run is taken as `portable`. Without `v`, as
  // cpu_variant_for() the input's length chooses.
  encoder(const counts& mas, const code_table& codemas, team* t = nullptr, std::optional<cpu_variant> v = {});
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  // Appends the packed bytes of [p, p + n) to out. Bits that do not yet fill
  // a byte stay pending until the next call or finish().
  void encode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out);

  // encode() in two steps, for the pipeline: begin() works out where the
  // bits of each unit go and hands the units to the team (or, for a piece
  // that is not shared, encodes it here and now); end() encodes the units
  // nobody has taken of the oldest piece begun, waits for the others, joins
  // the units' last bytes and returns the piece's whole bytes. They stay
  // valid until the piece max_pieces after it is begun. With `kept`, the
  // counts of the piece's units from pass one: where a unit's bits do not
  // end where its counts say (the bytes changed since), end() throws
  // input_changed. The units are placed by the counts kept only where the
  // bits pending before the piece are known at begin(): after pieces that
  // were placed so too, or when all before it have ended. The bytes must stay unchanged, and end() must be called,
  // before the piece or the encoder goes.
  void begin(const std::uint8_t* p, std::size_t n, const unit_counts* kept = nullptr);
  std::span<const std::uint8_t> end();
  // The pieces begun, given up on the way out of an exception: only waits
  // for the team.
  void abandon() noexcept;

  // The last byte of the data field: the pending bits followed by 0 bits, or
  // 0x00 when nothing is pending.
  std::uint8_t last_byte() const { return carry_; }
  // Appends last_byte(); the next call starts a new data field.
  void finish(std::vector<std::uint8_t>& out);

  // Where the bytes of the pieces begun from now on go: the `n` bytes at
  // `p`, from the byte the bits pending now are in. end() then gives spans
  // inside them, and no store reaches past p + n; a piece whose bytes
  // would is refused with input_changed. Codes over max_fast_len bits go
  // through the encoder's own room as before.
  void write_to(std::uint8_t* p, std::size_t n);

  // True once a byte value without a code has been passed to encode(): the
  // input is not the one the code table was made for.
  bool saw_uncoded() const { return uncoded_ != 0; }

  // Code bits of the pieces ended, pending bits included.
  std::uint64_t bits() const { return written_ * 8 + carry_count_; }

 private:
  friend struct pair_loops;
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
  //   bits 10-31  the first byte's code, then the second's, the last bit in
  //               bit 10
  //   bit 7       escape: the pair is longer than max_pair_len bits, or a
  //               byte has no code; the bits above are then 0
  //   bits 0-5    the length of the two codes
  // The entries of a round of four add up without a carry out of bits 0-9:
  // those bits of the sum are the round's length, or at least `escape`
  // when an entry escapes. Bits 0-5 are also the shift by the length where
  // a shift takes its count modulo 64.
  struct pair_entry {
    static constexpr int code_shift = 10;
    static constexpr std::uint32_t escape = 1u << 7;
    static constexpr std::uint32_t length_mask = 63;
    static constexpr std::uint32_t sum_mask = (1u << code_shift) - 1;
    static constexpr std::uint32_t make(std::uint64_t code, std::uint32_t len) {
      return static_cast<std::uint32_t>(code << code_shift) | len;
    }
    static constexpr std::uint64_t code(std::uint32_t e) { return e >> code_shift; }
    static constexpr std::uint32_t length(std::uint32_t e) { return e & length_mask; }
    // The codes of two pairs together, the second's after the first's.
    static constexpr std::uint64_t join(std::uint32_t a, std::uint32_t b) { return code(a) << length(b) | code(b); }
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

  // What a loop did: the input bytes it took, and the `info` flags of those
  // bytes, or-ed (at least uncoded_flag when one has no code).
  struct run {
    std::size_t done;
    std::uint32_t flags;
  };
  // The loops: each appends the codes of [p, p + n) through w. The loops of
  // several codes a round take whole rounds only, and start a round only
  // while w.out is below `limit`; encode_ones() takes a code at a time, as
  // long as w.out is below `limit`.
  run encode_fast(const std::uint8_t* p, std::size_t n, bit_writer& w, const std::uint8_t* limit) const;
  run encode_pairs(const std::uint8_t* p, std::size_t n, bit_writer& w, const std::uint8_t* limit) const;
  run encode_rounds(const std::uint8_t* p, std::size_t n, bit_writer& w, const std::uint8_t* limit) const;
  run encode_ones(const std::uint8_t* p, std::size_t n, bit_writer& w, const std::uint8_t* limit) const;
  std::uint32_t encode_long(const std::uint8_t* p, std::size_t n, bit_writer& w) const;
  void make_pairs();
  // The bits of a unit of these counts.
  std::uint64_t length_of(const unit_counts& c) const;

  // Worst-case bytes the codes of n input bytes take, with room for the
  // 8-byte stores past the last whole byte. Worked out in 64 bits, as the
  // product passes 32 bits long before n does; std::bad_alloc where it does
  // not fit in a size_t.
  std::size_t room_for(std::uint64_t n) const;
  // Most input bytes encode() hands to begin() at a time, so that a piece's
  // bytes stay within max_room.
  std::size_t max_call() const;
  static constexpr std::uint64_t max_room = std::uint64_t{1} << 26;

  // A unit's end: the bits of its last byte (at the top, the bits after
  // them 0), whether it ended at the bit it was to end at, and its flags.
  struct unit_end {
    std::uint8_t last;
    bool fits;
    std::uint32_t flags;
  };
  struct piece;
  // A job of the team over the units of a piece: one of the unit steps
  // below.
  struct unit_job {
    const encoder* self;
    piece* of;
    void (encoder::*step)(piece&, std::size_t) const;
    void operator()(std::size_t u, unsigned /*slot*/) const { (self->*step)(*of, u); }
  };
  // How a piece is encoded:
  //   here     not shared: on this thread, in end(), where the bits before
  //            it are known
  //   placed   each unit straight into its place, known at begin() from
  //            the counts kept
  //   apart    each unit from a byte boundary into scratch of its own; end()
  //            has the team copy each into its place, moved on by the bits
  //            before it
  enum class how { here, placed, apart };
  // A piece between begin() and end(). Its bytes start with the byte the
  // bits pending before it are in; bit b of them is bit b % 8 (from the
  // top) of byte b / 8. Unit u, or the whole piece when it is not shared,
  // takes bits bounds[u] to bounds[u + 1].
  struct piece {
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    how way = how::here;
    bool running = false;  // a job of the team not yet finished
    std::uint32_t id = 0;  // that job
    std::vector<std::uint64_t> bounds;
    std::vector<unit_end> ends;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;  // of bytes
    // Where the piece's bytes are: `bytes`, or the destination given to
    // write_to(), and the bytes there.
    std::uint8_t* base = nullptr;
    std::size_t base_size = 0;
    std::unique_ptr<std::uint8_t[]> scratch;
    std::size_t scratch_size = 0;
    unit_job encode_placed, encode_apart, place_apart;
    explicit piece(encoder* e)
        : encode_placed{e, this, &encoder::encode_unit},
          encode_apart{e, this, &encoder::encode_unit_apart},
          place_apart{e, this, &encoder::place_unit} {}
  };
  std::uint8_t* room(piece& pc, std::size_t need);
  // The unit steps.
  void encode_unit(piece& pc, std::size_t u) const;
  void encode_unit_apart(piece& pc, std::size_t u) const;
  void place_unit(piece& pc, std::size_t u) const;
  void encode_here(piece& pc);
  // encode_here() into the destination of write_to().
  void encode_here_in_place(piece& pc);
  // Where the units' bits go, from their lengths in bounds[1..] and the
  // bits pending before the piece, whose byte is byte `at` of the data
  // field.
  void add_up(piece& pc, std::uint32_t phase, std::uint64_t at);
  // Sets pc.base to the destination's byte `at` of the data field, or
  // returns false where there is no destination.
  bool in_destination(piece& pc, std::uint64_t at) const;

  entry table_[table_size];
  std::uint8_t lengths_[table_size] = {};  // 0 for a byte value without a code
  // For large inputs: pair entries indexed by the first byte plus 256 times
  // the second.
  std::unique_ptr<std::uint32_t[]> pairs_;
  std::uint64_t singles_[table_size] = {};
  std::vector<std::string> long_codes_;  // codes over 56 bits, as text
  team* team_;
  cpu_variant variant_;
  std::uint32_t max_len_ = 0;
  bool one_symbol_ = false;
  std::uint8_t only_symbol_ = 0;
  piece pieces_[max_pieces] = {piece(this), piece(this)};
  unsigned begun_ = 0, ended_ = 0;
  // The bits pending after the pieces begun, where known: not after a piece
  // encoded here or apart, until it ends; and the byte of the data field
  // they are in.
  std::uint32_t phase_ = 0;
  std::uint64_t phase_byte_ = 0;
  bool phase_known_ = true;
  // The bits pending after the pieces ended: carry_count_ of them at the
  // top of carry_, the bits after them 0.
  std::uint8_t carry_ = 0;
  std::uint32_t carry_count_ = 0;
  std::uint64_t written_ = 0;  // whole bytes of the pieces ended
  // The destination of write_to(): dest_size_ bytes at dest_, the first of
  // them byte dest_from_ of the data field.
  std::uint8_t* dest_ = nullptr;
  std::size_t dest_size_ = 0;
  std::uint64_t dest_from_ = 0;
  std::uint32_t uncoded_ = 0;
};

}  // namespace huff
