// SPDX-License-Identifier: MIT
// The fast decoders of the data field: a root table whose entries hold up to
// three symbols, and speculative lanes that decode several parts of the field
// at once and keep only what provably matches the one-stream decoding.
//
// Positions are bit offsets from the start of a buffer. A call may read up to
// `fast_decoder::ahead` bytes past the last position it is allowed to start a
// symbol at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rebuild.h"
#include "huff/stream.h"

namespace huff {

class fast_decoder {
 public:
  static constexpr int root_bits = 12;
  // A symbol starting at byte b reads no byte past b + ahead: a table load
  // reads 8 bytes, and the longest code is 255 bits.
  static constexpr std::size_t ahead = 64;
  // Bytes a decoder may write past the symbols it reports.
  static constexpr std::size_t out_slack = 16;

  // The tree must outlive the decoder, and must have at least two leaves.
  explicit fast_decoder(const decoding_tree& t);

  // Decodes symbols from `bit` into out while fewer than n are written and
  // `bit` is below stop_bit; returns how many were written.
  std::size_t run(const std::uint8_t* buf, std::uint64_t& bit, std::uint64_t stop_bit, std::uint8_t* out,
                  std::size_t n) const;

  // Decodes one symbol at `bit`.
  std::uint8_t one(const std::uint8_t* buf, std::uint64_t& bit) const;

 private:
  friend class lane_decoder;
  // Decodes the code longer than root_bits at `bit`; `info` is from its
  // root table entry.
  std::uint8_t walk(const std::uint8_t* buf, std::uint64_t& bit, std::uint32_t info) const;
  // Adds the second-level table below node p; returns its `info`.
  std::uint32_t add_sub_table(const node* p);

  // Bits a second-level table takes at most.
  static constexpr int sub_bits = 8;

  // Entry of `multi_`: bits 0-3 the bits used (0 for a code longer than
  // root_bits), bits 6-7 the number of symbols, bits 8-31 the symbols, first
  // symbol lowest; for a long code, bits 8-31 hold `info`: the start of the
  // code's second-level table in sub_ times 16, plus the bits it takes.
  std::vector<std::uint32_t> multi_;
  // Entry of `single_`: bits 0-3 the code length (0 for a long code), bits
  // 8-15 the symbol; for a long code, bits 8-31 hold `info`.
  std::vector<std::uint32_t> single_;
  // Second-level tables, indexed by the bits after the first root_bits:
  // bits 0-7 the symbol, bits 8-15 the bits its code takes past root_bits;
  // for a code longer than that, bits 8-15 are 0 and bits 16-31 hold the
  // index of the node the table's bits lead to.
  std::vector<std::uint32_t> sub_;
  const node* nodes_;
};

// Speculative lanes over one block of the data field. The block is cut at
// byte offsets into lanes; every lane but the first starts at a guessed code
// boundary, and the lanes are decoded interleaved. Lane k is accepted from the
// first code boundary it shares with the accepted decoding before it: from a
// common boundary on, both decode the same symbols. A lane that shares no
// boundary within its first `sync_window` bits is dropped and its part decoded
// again as one stream, from where the accepted decoding reached.
class lane_decoder {
 public:
  static constexpr std::size_t sync_window = 2048;  // bits
  static constexpr int max_lanes = 16;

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
  // lane_bytes. The buffer must be readable to end_bit / 8 + ahead + 64.
  result decode(const std::uint8_t* buf, std::uint64_t bit, std::uint64_t end_bit);

  // Phases of decode(), for running the lanes of one block on several
  // threads: prepare() cuts the block, run(first, count) decodes those lanes
  // (independent of the others), join() accepts them. prepare() may give
  // the first `split` lanes `share` sixteenths of the block between them
  // (for a thread that has other work too); the block then ends where its
  // last lane of at most lane_bytes ends. Returns the number of lanes.
  int prepare(std::uint64_t bit, std::uint64_t end_bit, int split = 0, int share = 0);
  // With `scratch` (from make_scratch(count)), the lanes are decoded there
  // and their symbols then streamed into place past the caches. For a
  // thread whose output another core reads: a store into a cache line that
  // core has read waits until the line is given up, while streaming stores
  // do not wait, and the scratch lines stay this thread's own.
  void run(const std::uint8_t* buf, int first, int count, std::uint8_t* scratch = nullptr);
  std::unique_ptr<std::uint8_t[]> make_scratch(int count) const;
  result join(const std::uint8_t* buf);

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
  std::vector<std::uint64_t> marks_;     // per lane, a bit per position of its sync window
  std::vector<piece> pieces_;
};

}  // namespace huff
