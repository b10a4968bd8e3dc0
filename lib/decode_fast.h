// SPDX-License-Identifier: MIT
// The fast decoders of the data field: a root table whose entries hold up to
// three symbols, and speculative lanes that decode several parts of the field
// at once and keep only what provably matches the one-stream decoding. The
// design, with a picture, is in doc/decoding.md.
//
// Positions are bit offsets from the start of a buffer. Every read and write
// bound is named once, here, and derived where it is named:
//   fast_decoder::ahead        bytes read past the byte a symbol starts in
//   fast_decoder::out_slack    bytes written past the symbols reported
//   lane_decoder::lane_reach   bytes lanes read past their block, beyond ahead
//   lane_decoder::sync_window  bits a lane is given to meet the decoding before it
//   fast_decoder::step_bits_   bits one step of the loops takes at most
// and, in decode_fast.cpp, the sizes they give the lanes' buffers.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu.h"
#include "huff/stream.h"
#include "rebuild.h"

namespace huff {

class fast_decoder {
 public:
  static constexpr int root_bits = 12;
  // A symbol starting in byte b reads no byte at or past b + ahead: its code
  // takes at most 255 bits, 32 bytes after b, and a table load reads the 8
  // bytes from the byte it starts in: 255 / 8 + 1 + 8 = 40 bytes at most
  // (checked in decode_fast.cpp), rounded up to 64.
  static constexpr std::size_t ahead = 64;
  // Bytes a decoder may write past the symbols it reports: a lookup stores
  // 4 bytes whatever the number of symbols it gives (0 to 3), so at most 4
  // past the last symbol; 16 leaves room for a 16-byte store.
  static constexpr std::size_t out_slack = 16;

  // The tree must outlive the decoder, and must have at least two leaves.
  // A variant the processor does not run is taken as `portable`.
  explicit fast_decoder(const decoding_tree& t, cpu_variant v = best_cpu_variant());

  // Decodes symbols from `bit` into out while fewer than n are written and
  // `bit` is below stop_bit; returns how many were written.
  std::size_t run(const std::uint8_t* buf, std::uint64_t& bit, std::uint64_t stop_bit, std::uint8_t* out,
                  std::size_t n) const;

  // Decodes one symbol at `bit`.
  std::uint8_t one(const std::uint8_t* buf, std::uint64_t& bit) const;

  cpu_variant which() const { return variant_; }

 private:
  friend class lane_decoder;
  friend struct decoding_loops;
  // Decodes the code longer than root_bits at `bit`; `link` is from its
  // root table entry.
  std::uint8_t walk(const std::uint8_t* buf, std::uint64_t& bit, std::uint32_t link) const;
  // Adds the second-level table below node p; returns the link to it.
  std::uint32_t add_sub_table(const node* p);

  // Bits a second-level table takes at most.
  static constexpr int sub_bits = 8;

  // An entry of the root tables, indexed by the next root_bits bits: of
  // multi_ with up to three symbols, of single_ with one.
  //   bits 0-3    the bits its codes take; 0 for a code longer than
  //               root_bits
  //   bits 4-5    0, so that bits 0-5 serve as the shift past those bits
  //   bits 6-7    the number of symbols, 1 to 3; 0 for a long code
  //   bits 8-31   the symbols, the first in bits 24-31, so that a 4-byte
  //               big-endian store of the entry writes them in order (and
  //               bits 0-7 after them, where the next store goes); for a
  //               long code, the link to its second-level table instead
  //               (see sub_link)
  // The shift comes first: a lookup's result feeds the next lookup through
  // the shift alone, which takes it straight from the entry.
  struct root_entry {
    static constexpr std::uint32_t used_mask = 15;
    static constexpr std::uint32_t shift_mask = 63;
    static constexpr int count_shift = 6;
    static constexpr std::uint32_t max_count = 3;
    static constexpr int symbols_shift = 8;
    static constexpr int first_shift = 24;  // the first symbol
    // symbols: the first in bits 0-7, the second in bits 8-15, ...
    static constexpr std::uint32_t make(std::uint32_t used, std::uint32_t count, std::uint32_t symbols) {
      std::uint32_t in_order = 0;
      for (std::uint32_t k = 0; k < count; ++k) in_order |= ((symbols >> (8 * k)) & 0xff) << (first_shift - 8 * k);
      return used | count << count_shift | in_order;
    }
    static constexpr std::uint32_t make_long(std::uint32_t link) { return link << symbols_shift; }
    static constexpr std::uint32_t used(std::uint32_t e) { return e & used_mask; }
    static constexpr std::uint32_t shift(std::uint32_t e) { return e & shift_mask; }
    static constexpr bool is_long(std::uint32_t e) { return used(e) == 0; }
    static constexpr std::uint32_t count(std::uint32_t e) { return (e >> count_shift) & max_count; }
    // The number of symbols from the entry with its bytes reversed, as
    // little-endian machines store it: one shift.
    static constexpr std::uint32_t count_reversed(std::uint32_t r) { return r >> (24 + count_shift); }
    static constexpr std::uint8_t symbol(std::uint32_t e) { return static_cast<std::uint8_t>(e >> first_shift); }
    static constexpr std::uint32_t link(std::uint32_t e) { return e >> symbols_shift; }
  };

  // The link from a root entry to a second-level table, 24 bits:
  //   bits 0-3   the bits the table takes past root_bits, 1 to sub_bits
  //   bits 4-23  the table's start in sub_
  struct sub_link {
    static constexpr int start_shift = 4;
    static constexpr std::uint32_t bits_mask = 15;
    static constexpr std::uint32_t make(std::uint32_t start, std::uint32_t bits) { return start << start_shift | bits; }
    static constexpr std::uint32_t bits(std::uint32_t l) { return l & bits_mask; }
    static constexpr std::uint32_t start(std::uint32_t l) { return l >> start_shift; }
  };

  // An entry of a second-level table in sub_, indexed by the table's bits
  // after the first root_bits:
  //   bits 0-7    the symbol
  //   bits 8-15   the bits its code takes past root_bits; 0 for a code
  //               longer than root_bits plus the table's bits
  //   bits 16-31  for such a code, the index in the tree's nodes of the
  //               node the table's bits lead to
  struct sub_entry {
    static constexpr int extra_shift = 8;
    static constexpr int node_shift = 16;
    static constexpr std::uint32_t make(std::uint32_t symbol, std::uint32_t extra) {
      return symbol | extra << extra_shift;
    }
    static constexpr std::uint32_t make_deeper(std::uint32_t node) { return node << node_shift; }
    static constexpr std::uint8_t symbol(std::uint32_t e) { return static_cast<std::uint8_t>(e); }
    static constexpr std::uint32_t extra(std::uint32_t e) { return (e >> extra_shift) & 0xff; }
    static constexpr bool is_deeper(std::uint32_t e) { return extra(e) == 0; }
    static constexpr std::uint32_t node(std::uint32_t e) { return e >> node_shift; }
  };

  std::vector<std::uint32_t> multi_;   // root entries of up to three symbols
  std::vector<std::uint32_t> single_;  // root entries of one symbol
  std::vector<std::uint32_t> sub_;     // the second-level tables, back to back
  const node* nodes_;
  // The bits one step of the loops (a load, its lookups and a long code
  // after them) takes at most; see decode_fast.cpp.
  std::uint32_t step_bits_ = 0;
  cpu_variant variant_;
};

// Speculative lanes over one block of the data field. The block is cut at
// byte offsets into lanes; every lane but the first starts at a guessed code
// boundary, and the lanes are decoded interleaved. Lane k is accepted from the
// first code boundary it shares with the accepted decoding before it: from a
// common boundary on, both decode the same symbols. A lane that shares no
// boundary within its first `sync_window` bits is dropped and its part decoded
// again as one stream, from where the accepted decoding reached. The picture
// is in doc/decoding.md.
class lane_decoder {
 public:
  // Bits of a lane, from its start, in which it must meet the decoding
  // before it; a lane that does not is decoded again.
  static constexpr std::size_t sync_window = 2048;
  static constexpr int max_lanes = 16;
  // Bytes past its block's end, beyond fast_decoder::ahead, that the lanes
  // of a block may read. The last loop of the interleaved decoding starts
  // before a lane's end and takes at most lookups_per_load * root_bits = 48
  // bits before its last symbol starts: 6 bytes. The other reads stay
  // before the end (a lane is longer than its sync window and a code, so
  // each lane meets the next within the block). 6 rounded up to 64.
  static constexpr std::size_t lane_reach = 64;

  // Up to `lanes` lanes of at most `lane_bytes` bytes each.
  lane_decoder(const fast_decoder& d, int lanes, std::size_t lane_bytes);

  using piece = huff::piece;
  struct result {
    std::uint64_t end;  // bit after the last symbol kept: a code boundary
    std::size_t produced;
    int unsynced;                      // lanes decoded again
    bool complete;                     // end is at or past end_bit
    const std::vector<piece>* pieces;  // the symbols kept, in order
  };

  // Decodes from the code boundary at `bit` to the first boundary at or past
  // end_bit (stopping short only if a lane decoded again runs out of room,
  // which its room is sized against). The lanes cut
  // [bit / 8, end_bit / 8) evenly; at most `lanes` of them, each at most
  // lane_bytes. The buffer must be readable up to
  // end_bit / 8 + fast_decoder::ahead + lane_reach.
  result decode(const std::uint8_t* buf, std::uint64_t bit, std::uint64_t end_bit);

  // Phases of decode(), for running the lanes of one block on several
  // threads: prepare() cuts the block, run(first, count) decodes those lanes
  // (independent of the others), join() accepts them. prepare() returns
  // the number of lanes.
  //
  // With `guessed`, `bit` is not known to be a code boundary: the first lane
  // starts there like the others, before the decoding that leads to the
  // block has been accepted, and join() is told where that decoding reached.
  int prepare(std::uint64_t bit, std::uint64_t end_bit, bool guessed = false);
  // After prepare(), for a block whose start is known: the first lane
  // decodes at `out`, which has room for region() bytes, instead of in a
  // region of its own. Its symbols are then the first piece join() gives,
  // in place there.
  void place_first(std::uint8_t* out) {
    assert(!guessed_ && used_ > 0);
    ls_[0].out = out;
  }
  // The bytes a lane's output may take: its symbols, its last step's
  // overshoot, those added while it meets the next lane, and out_slack.
  std::size_t region() const { return region_; }
  // With `scratch` (from make_scratch(count)), the lanes are decoded there
  // and their symbols then streamed into place past the caches. For a
  // thread whose output another core reads: a store into a cache line that
  // core has read waits until the line is given up, while streaming stores
  // do not wait, and the scratch lines stay this thread's own.
  void run(const std::uint8_t* buf, int first, int count, std::uint8_t* scratch = nullptr);
  std::unique_ptr<std::uint8_t[]> make_scratch(int count) const;
  result join(const std::uint8_t* buf);
  // `reached`, a code boundary at or past the block's start, is where the
  // accepted decoding reached: needed for a block prepared with a guessed
  // start, and the block's start otherwise.
  result join(const std::uint8_t* buf, std::uint64_t reached);

  std::size_t max_block() const { return static_cast<std::size_t>(lanes_) * lane_bytes_; }

 private:
  struct lane {
    std::uint64_t start, end;  // bits: decode from start until at or past end
    std::uint64_t pos;         // where the lane stopped
    std::uint64_t recorded;    // boundaries are known up to this bit
    std::uint8_t* out;
    std::size_t count;  // symbols written
  };
  // Decodes the lane from its start to the first boundary at or past
  // start + window, marking the boundaries; returns the symbols written.
  std::size_t record(const std::uint8_t* buf, lane& l, std::uint64_t* marks, std::uint64_t window);
  template <int K>
  void interleave(const std::uint8_t* buf, lane* ls);
  void run_lanes(const std::uint8_t* buf, int first, int count);

  const fast_decoder& d_;
  int lanes_;
  std::size_t lane_bytes_;
  std::size_t region_;  // output bytes per lane
  int used_ = 0;
  lane ls_[max_lanes] = {};
  std::unique_ptr<std::uint8_t[]> out_;  // lanes_ regions; touched only where written
  // With a guessed start, the symbols from `from` until the first lane
  // meets that decoding; made on first use.
  std::unique_ptr<std::uint8_t[]> lead_;
  bool guessed_ = false;
  std::vector<std::uint64_t> marks_;  // per lane, a bit per position of its sync window
  std::vector<piece> pieces_;
};

}  // namespace huff
