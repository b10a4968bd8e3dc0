// SPDX-License-Identifier: MIT
// The data field: the steps that decode it (blocks of lanes, stretches of
// one stream, the tail) over the read window and the team, and the chunker
// that hands the restored bytes to the sink. The header readings are in
// header.cpp.
#include "decompress.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bitstream.h"
#include "decode_fast.h"
#include "format.h"
#include "huff/error.h"
#include "team.h"

namespace huff {

namespace {

constexpr std::size_t out_chunk = 1 << 16;

// The lanes (see doc/decoding.md). A unit is lane_count lanes decoded
// interleaved, each of at most lane_bytes of the data field. On one thread
// a block is one unit, 64 KiB; with a team it is units_per_block units,
// 8 lanes and 128 KiB, each unit claimed by whichever thread comes first.
//
// HUFF_SMALL_BLOCKS (see read_window) makes lanes, blocks and the pause
// after unsynchronised lanes 32 times smaller: lanes of 512 bytes, the
// shortest the lane decoder takes (min_lane_bytes in decode_fast.cpp).
constexpr int lane_count = 4;
constexpr int units_per_block = 2;
#ifdef HUFF_SMALL_BLOCKS
constexpr std::size_t lane_bytes = 1 << 9;
#else
constexpr std::size_t lane_bytes = 1 << 14;
#endif
constexpr std::size_t team_block_bytes = units_per_block * lane_count * lane_bytes;
static_assert(lane_pause_bytes == 32 * lane_bytes, "the pause is 32 lanes, in every build");
// Smaller blocks than this are decoded as one stream.
#ifdef HUFF_SMALL_BLOCKS
constexpr std::uint64_t min_lane_block = 512;
#else
constexpr std::uint64_t min_lane_block = 1024;
#endif
static_assert(2 * min_lane_block <= lane_count * lane_bytes, "a block on one thread can be cut into lanes");
// The end of the data field: `consumed` bits (counted from the start of the
// source) have been used. The field must end with the byte holding the next
// bit, or with the final 0x00 when the bits end on a byte boundary, and its
// unused bits must be 0.
void check_end(input_buffer& in, std::uint64_t consumed) {
  const std::uint64_t last = consumed / 8;
  in.seek(static_cast<std::size_t>(last - in.base()));
  in.fill(2);
  if (in.available() == 0) throw bad_archive(HUFF_TRUNCATED);
  if (in.available() > 1) throw bad_archive(HUFF_TRAILING_BYTES);
  const std::uint8_t mask = static_cast<std::uint8_t>(0xff >> (consumed % 8));
  if ((in.data()[in.pos()] & mask) != 0) throw bad_archive(HUFF_NONZERO_PADDING);
}

// Hands the restored bytes to the sink in chunks of exactly out_chunk bytes,
// and what is left at the end, whichever decoder made them: what reaches the
// sink before an error does not depend on the decoder. A chunk is handed
// over as the pieces it was given, without copying them, where it can be.
class chunker {
 public:
  explicit chunker(sink& out) : out_(out), buf_(out_chunk + fast_decoder::out_slack) {}

  // Room for the next bytes in the chunker's own buffer, for a decoder to
  // write into.
  std::uint8_t* room(std::size_t& n) {
    keep();
    n = out_chunk - used_;
    return buf_.data() + used_;
  }
  void commit(std::size_t n) {
    used_ += n;
    pieces_.assign(1, {buf_.data(), used_});
    if (used_ == out_chunk) write_chunk();
  }
  // Bytes that stay where they are until keep().
  void append(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const std::size_t m = std::min(n, out_chunk - used_);
      pieces_.push_back({p, m});
      used_ += m;
      p += m;
      n -= m;
      if (used_ == out_chunk) write_chunk();
    }
  }
  // Copies the bytes of the unfinished chunk into the chunker's buffer:
  // the memory append() was given may be used again after this.
  void keep() {
    std::size_t at = 0;
    for (const piece& q : pieces_) {
      if (q.p != buf_.data() + at) std::memcpy(buf_.data() + at, q.p, q.n);
      at += q.n;
    }
    pieces_.clear();
    if (at > 0) pieces_.push_back({buf_.data(), at});
  }
  void finish() {
    if (used_ > 0) write_chunk();
  }

 private:
  void write_chunk() {
    out_.write_pieces(pieces_.data(), pieces_.size());
    pieces_.clear();
    used_ = 0;
  }

  sink& out_;
  std::vector<std::uint8_t> buf_;
  std::vector<piece> pieces_;  // the unfinished chunk
  std::size_t used_ = 0;       // its bytes
};

// Up to this many symbols, walking the tree a bit at a time costs less than
// setting up the tables of the fast decoder (about 700,000 instructions).
// Fewer with HUFF_SMALL_BLOCKS, whose window is smaller.
#ifdef HUFF_SMALL_BLOCKS
constexpr std::uint64_t walk_max = 1024;
#else
constexpr std::uint64_t walk_max = 4096;
#endif

// Decodes a short data field that the window holds whole by walking the tree,
// with the same checks and the same output as the fast decoder; false (and
// nothing done) when the data field is not short.
bool decode_few(const archive& a, input_buffer& in, const output& out) {
  static_assert(walk_max <= out_chunk, "a short restore is written as one chunk");
  static_assert(walk_max * 255 / 8 + 1 <= read_window / 4, "and its data field fits in the window");
  if (a.length > walk_max) return false;
  in.fill(read_window / 4);
  const auto n = static_cast<std::size_t>(a.length);
  const bit_reader bits{in.data()};
  std::uint64_t bit = std::uint64_t{in.pos()} * 8;
  // A code is at most 255 bits long: one that starts before the end of the
  // window reads no further than its zero slack after it.
  static_assert(255 / 8 + 1 <= input_buffer::slack);
  const std::uint64_t end_bits = std::uint64_t{in.end()} * 8;
  // Into place, or into a buffer of its own for a sink.
  std::unique_ptr<std::uint8_t[]> own;
  std::uint8_t* o = out.dst;
  if (out.to != nullptr) {
    own.reset(new std::uint8_t[n > 0 ? n : 1]);
    o = own.get();
  }
  for (std::size_t i = 0; i < n; ++i) {
    const node* p = a.tree.root;
    for (; p->left != nullptr; ++bit) p = bits.bit(bit) ? p->right : p->left;
    o[i] = p->symbol;
    if (bit > end_bits) throw bad_archive(HUFF_TRUNCATED);
  }
  if (n > 0 && out.to != nullptr) out.to->write(o, n);
  check_end(in, in.base() * 8 + bit);
  out.report(n);
  return true;
}

// The empty table or one symbol with the empty code: no bits are used.
void decode_no_bits(const archive& a, input_buffer& in, const output& out) {
  const std::uint8_t symbol = a.tree.root->symbol;
  // A sink is handed a chunk of the symbol again and again.
  std::vector<std::uint8_t> obuf(out.to != nullptr ? out_chunk : 0, symbol);
  for (std::uint64_t k = 0; k < a.length;) {
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(out_chunk, a.length - k));
    if (out.to != nullptr)
      out.to->write(obuf.data(), m);
    else
      std::memset(out.dst + k, symbol, m);
    k += m;
    out.report(k);
  }
  check_end(in, in.offset() * 8);
}

// Decodes the data field of a tree with at least two leaves, one step at a
// time: a block of lanes, a stretch of one stream, or, near the end of the
// source, a few symbols each checked against it.
//
// With a team, blocks of lanes run on its threads while this thread writes
// out what the block before gave and reads on, up to in_flight() blocks at
// once, each after the first from a guessed start (doc/decoding.md).
class data_decoder {
 public:
  // With a team of which `threads` may be awake at once, the blocks of
  // lanes started at once at most: enough that every thread has a unit to
  // claim and one more block's worth while the caller's thread joins the
  // oldest, at least two.
  static int in_flight(unsigned threads) {
    return std::clamp(static_cast<int>(threads / units_per_block) + 1, 2, max_in_flight);
  }
  static constexpr int max_in_flight = team::max_jobs;

  data_decoder(const archive& a, input_buffer& in, const output& out, team* t);
  void run();

 private:
  // The window at the current position.
  struct view {
    const std::uint8_t* buf;
    std::uint64_t base_bits;  // bits of the source before buf
    std::uint64_t bit;        // the current position, from buf
    std::size_t safe;         // symbols starting before this byte read only bytes of the window
    std::uint64_t remaining;  // symbols still to decode
  };
  // A block of lanes started on the team: units of lane_count lanes (the
  // last may have fewer), for any thread.
  struct block {
    data_decoder* self;
    lane_decoder* lanes;
    const std::uint8_t* buf;
    std::uint64_t base_bits;
    std::uint64_t start, end;  // bits from buf: the lanes cut [start, end)
    int n;                     // lanes
    bool guessed;
    team::job job;
    void operator()(std::size_t u, unsigned slot) const;
  };

  void run_steps();
  view look();
  // The end of the window's safe part: symbols starting before this byte
  // read only bytes of the window (fast_decoder::ahead).
  std::size_t safe_end() const;
  // A block of lanes from the current position, on this thread; false, with
  // nothing done, when lanes do not pay here.
  bool lane_block(const view& w);
  // The same on the team, started only; false when lanes do not pay here
  // or are too few to share.
  bool start_first(const view& w);
  // Starts the block after the last one started, at a guessed boundary;
  // false when that block would not be a whole one within the window.
  bool start_next();
  // Starts blocks while fewer than in_flight_ run and start_next() can.
  void start_more() {
    while (started_ < in_flight_ && start_next()) {
    }
  }
  // Cuts a block into lanes and starts them on the team; false, with
  // nothing started, when that gives fewer than min_lanes lanes.
  bool start(std::uint64_t start_bit, std::uint64_t end_bit, bool guessed, int min_lanes);
  // Finishes and accepts the oldest block started.
  void join_oldest();
  // Accepts the symbols of a block of lanes decoded.
  void accept(const lane_decoder::result& r, std::uint64_t base_bits, int n);
  // Finishes the blocks started, on the way out of an exception.
  void finish_quietly() noexcept;
  // One stream up to the end of the window's safe part, or, after lanes
  // that failed to synchronise, up to where lanes are tried again.
  void stream_step(const view& w);
  // The last bytes of the source, followed by zeros: one symbol at a time,
  // each checked against the end.
  void tail_step(const view& w);
  // Hands the symbols of the last block of lanes to the chunker, or copies
  // them into place.
  void flush();
  // Where a stretch of one stream or the tail writes up to `want` symbols,
  // and how many fit there (n): the chunker's room, or the caller's memory
  // from the next byte on, or a buffer of this decoder's own near its end,
  // where the stretch's slack would pass it.
  std::uint8_t* room(std::uint64_t want, std::size_t slack, std::size_t& n);
  // The n symbols written where room() said are done.
  void commit(const std::uint8_t* o, std::size_t n);

  // Symbols a block from start to end bits gives at most: one a bit, and
  // its last code runs at most 255 bits past the end.
  static std::uint64_t most_symbols(const block& b) { return b.end - b.start + 256; }

  const archive& a_;
  input_buffer& in_;
  team* const t_;
  const fast_decoder dec_;
  const bool shared_;
  const int in_flight_;  // with a team, blocks started at once at most
  // One set of lanes a block on this thread; with a team, one a block
  // started and one more, used in turn: block i has lanes_[i % (in_flight_
  // + 1)], free again once block i is written out, so the blocks after it
  // are started before that.
  std::vector<std::unique_ptr<lane_decoder>> lanes_;
  std::size_t next_lanes_ = 0;
  // The blocks started and not yet joined, oldest first, in a ring.
  block blocks_[team::max_jobs] = {};
  std::size_t first_block_ = 0;
  int started_ = 0;
  std::uint64_t reserved_ = 0;  // symbols the started blocks may give at most
  // The team's threads decode into scratch of their own and stream their
  // symbols into place (see lane_decoder::run); made on first use.
  std::vector<std::unique_ptr<std::uint8_t[]>> scratch_;
  const output out_;
  std::optional<chunker> co_;                 // with a sink
  std::unique_ptr<std::uint8_t[]> near_end_;  // without: the stretches that end near the end
  std::uint64_t placed_ = 0;                  // without: bytes in place
  // The symbols of the last block of lanes, not yet handed to the chunker.
  const std::vector<lane_decoder::piece>* pending_ = nullptr;
  std::uint64_t at_;          // bits from the start of the source
  std::uint64_t lanes_from_;  // lanes are tried again from this bit on
  std::uint64_t k_ = 0;       // symbols decoded
};

data_decoder::data_decoder(const archive& a, input_buffer& in, const output& out, team* const t)
    : a_(a),
      in_(in),
      t_(t),
      dec_(a.tree, cpu_variant_for(a.length)),
      shared_(t != nullptr && t->parallel()),
      in_flight_(shared_ ? in_flight(t->awake_at_once()) : 0),
      scratch_(shared_ ? t->awake_at_once() : 0),
      out_(out),
      at_(in.offset() * 8),
      lanes_from_(at_) {
  if (out.to != nullptr) co_.emplace(*out.to);
  const int sets = shared_ ? in_flight_ + 1 : 1;
  for (int i = 0; i < sets; ++i)
    lanes_.push_back(
        std::make_unique<lane_decoder>(dec_, shared_ ? units_per_block * lane_count : lane_count, lane_bytes));
}

void data_decoder::run() {
  try {
    run_steps();
  } catch (...) {
    finish_quietly();  // the team is done with the window and the lanes
    throw;
  }
  flush();
  if (co_) co_->finish();
  check_end(in_, at_);
}

void data_decoder::run_steps() {
  while (k_ < a_.length || started_ > 0) {
    if (started_ == 0) {
      // Nothing runs: the window may move.
      const view w = look();
      if (w.bit / 8 >= w.safe)
        tail_step(w);
      else if (!(shared_ && start_first(w)) && !lane_block(w))
        stream_step(w);
      if (started_ == 0) continue;
    }
    // Keep the team's threads fed, write out the block joined last and read
    // on while they decode, start the blocks the bytes read make room for,
    // and wait for the oldest block.
    start_more();
    flush();
    in_.top_up(read_window / 4);
    start_more();
    join_oldest();
  }
}

data_decoder::view data_decoder::look() {
  in_.seek(static_cast<std::size_t>(at_ / 8 - in_.base()));
  // A quarter window ahead is more than a block needs; refilling only then
  // keeps the bytes moved to the front of the window few. With a team,
  // most of the reading is done while the lanes run (top_up).
  in_.fill(read_window / 4, shared_);
  const std::uint64_t base_bits = in_.base() * 8;
  return {in_.data(), base_bits, at_ - base_bits, safe_end(), a_.length - k_};
}

std::size_t data_decoder::safe_end() const {
  return in_.end() > fast_decoder::ahead ? in_.end() - fast_decoder::ahead : 0;
}

// The bytes a block from byte `first` may take: at most max_block, with its
// lanes' reads before the end of the window's safe part (which may grow
// meanwhile), and holding no more bits than `remaining` symbols less a
// margin, as a symbol takes at least one bit.
static std::uint64_t block_bytes(std::size_t max_block, std::size_t safe, std::uint64_t first,
                                 std::uint64_t remaining) {
  const std::size_t lane_reach = lane_decoder::lane_reach;
  const std::size_t lanes_safe = safe > lane_reach ? safe - lane_reach : 0;
  // A block gives at most a symbol a bit and the symbols its lanes decode
  // past its end, fewer than 16 (lookups_per_load * 3 + 1 in
  // decode_fast.cpp): 64 bytes of margin, 512 symbols, keep it within the
  // symbols left.
  constexpr std::uint64_t margin = 64;
  return std::min<std::uint64_t>(
      {max_block, lanes_safe > first ? lanes_safe - first : 0, remaining / 8 > margin ? remaining / 8 - margin : 0});
}

bool data_decoder::lane_block(const view& w) {
  lane_decoder& lanes = *lanes_[0];
  const std::uint64_t bytes = block_bytes(lanes.max_block(), w.safe, w.bit / 8, w.remaining);
  if (at_ < lanes_from_ || bytes < 2 * min_lane_block) return false;
  const int n = lanes.prepare(w.bit, (w.bit / 8 + bytes) * 8);
  flush();
  // The first lane writes in place where its region fits before the end.
  if (!co_ && a_.length - placed_ >= lanes.region()) lanes.place_first(out_.dst + placed_);
  lanes.run(w.buf, 0, n);
  accept(lanes.join(w.buf), w.base_bits, n);
  flush();
  return true;
}

bool data_decoder::start_first(const view& w) {
  const std::uint64_t bytes = block_bytes(lanes_[0]->max_block(), w.safe, w.bit / 8, w.remaining);
  // Fewer lanes than two units are decoded here.
  return at_ >= lanes_from_ && bytes >= 2 * min_lane_block &&
         start(w.bit, (w.bit / 8 + bytes) * 8, false, 2 * lane_count);
}

bool data_decoder::start_next() {
  // The window has not moved since the last block started.
  const block& last = blocks_[(first_block_ + static_cast<std::size_t>(started_) - 1) % team::max_jobs];
  const std::size_t max_block = lanes_[0]->max_block();
  const std::size_t safe = safe_end();
  const std::uint64_t first = last.end / 8;
  if (last.base_bits + last.end < lanes_from_ || a_.length - k_ < reserved_ ||
      block_bytes(max_block, safe, first, a_.length - k_ - reserved_) < max_block)
    return false;
  return start(last.end, (first + max_block) * 8, true, 1);
}

bool data_decoder::start(std::uint64_t start_bit, std::uint64_t end_bit, bool guessed, int min_lanes) {
  lane_decoder* lanes = lanes_[next_lanes_].get();
  const int n = lanes->prepare(start_bit, end_bit, guessed);
  if (n < min_lanes) return false;
  next_lanes_ = (next_lanes_ + 1) % lanes_.size();
  block& b = blocks_[(first_block_ + static_cast<std::size_t>(started_)) % team::max_jobs];
  b = {this, lanes, in_.data(), in_.base() * 8, start_bit, end_bit, n, guessed, 0};
  b.job = t_->start(b, static_cast<std::size_t>((n + lane_count - 1) / lane_count));
  ++started_;
  reserved_ += most_symbols(b);
  return true;
}

void data_decoder::block::operator()(std::size_t u, unsigned slot) const {
  const int first = static_cast<int>(u) * lane_count;
  const int count = std::min(lane_count, n - first);
  std::uint8_t* s = nullptr;
  if (slot != 0) {
    std::unique_ptr<std::uint8_t[]>& mine = self->scratch_[slot];
    if (!mine) mine = lanes->make_scratch(lane_count);
    s = mine.get();
  }
  lanes->run(buf, first, count, s);
}

void data_decoder::join_oldest() {
  block& b = blocks_[first_block_];
  first_block_ = (first_block_ + 1) % team::max_jobs;
  --started_;
  reserved_ -= most_symbols(b);
  t_->finish(b.job);
  const std::uint64_t reached = at_ - b.base_bits;
  if (b.guessed && reached < b.start) {
    // The decoding before stopped short of this block (a lane decoded
    // again ran out of room): its lanes are of no use, nor those of the
    // blocks after it, and no more start until lanes pay again.
    return;
  }
  accept(b.lanes->join(b.buf, reached), b.base_bits, b.n);
}

void data_decoder::accept(const lane_decoder::result& r, std::uint64_t base_bits, int n) {
  pending_ = r.pieces;
  k_ += r.produced;
  at_ = base_bits + r.end;
  if (!r.complete || 2 * r.unsynced >= n) lanes_from_ = at_ + lane_pause_bytes * 8;
}

void data_decoder::finish_quietly() noexcept {
  for (; started_ > 0; --started_) {
    t_->finish_quietly(blocks_[first_block_].job);
    first_block_ = (first_block_ + 1) % team::max_jobs;
  }
}

void data_decoder::stream_step(const view& w) {
  flush();
  std::size_t n = 0;
  std::uint8_t* o = room(w.remaining, fast_decoder::out_slack, n);
  std::uint64_t bit = w.bit;
  std::uint64_t stop = std::uint64_t{w.safe} * 8;
  if (lanes_from_ > at_) stop = std::min(stop, lanes_from_ - w.base_bits);
  const std::size_t m = dec_.run(w.buf, bit, stop, o, n);
  commit(o, m);
  k_ += m;
  at_ = w.base_bits + bit;
}

void data_decoder::tail_step(const view& w) {
  flush();
  const std::uint64_t end_bits = std::uint64_t{in_.end()} * 8;
  std::size_t n = 0;
  std::uint8_t* o = room(std::min<std::uint64_t>(w.remaining, out_chunk), 0, n);
  std::uint64_t bit = w.bit;
  for (std::size_t i = 0; i < n; ++i) {
    o[i] = dec_.one(w.buf, bit);
    if (bit > end_bits) throw bad_archive(HUFF_TRUNCATED);
  }
  commit(o, n);
  k_ += n;
  at_ = w.base_bits + bit;
}

std::uint8_t* data_decoder::room(std::uint64_t want, std::size_t slack, std::size_t& n) {
  if (co_) {
    std::uint8_t* o = co_->room(n);
    n = static_cast<std::size_t>(std::min<std::uint64_t>(want, n));
    return o;
  }
  // placed_ == k_ <= length: the steps write nothing past the length.
  const std::uint64_t left = a_.length - placed_;
  if (left >= slack + out_chunk) {
    n = static_cast<std::size_t>(std::min(want, left - slack));
    return out_.dst + placed_;
  }
  if (!near_end_) near_end_ = uninitialized_array<std::uint8_t>(out_chunk + fast_decoder::out_slack);
  n = static_cast<std::size_t>(std::min<std::uint64_t>({want, left, out_chunk}));
  return near_end_.get();
}

void data_decoder::commit(const std::uint8_t* o, std::size_t n) {
  if (co_) {
    co_->commit(n);
    return;
  }
  if (o != out_.dst + placed_ && n > 0) std::memcpy(out_.dst + placed_, o, n);
  placed_ += n;
  if (n > 0) out_.report(placed_);
}

void data_decoder::flush() {
  if (pending_ == nullptr) return;
  const std::vector<lane_decoder::piece>* p = std::exchange(pending_, nullptr);
  if (!co_) {
    // Each piece copied once into place; the first lane's may be there.
    for (const lane_decoder::piece& q : *p) {
      // The blocks stop short of the length (block_bytes); the check keeps
      // every write within it whatever happens.
      assert(q.n <= a_.length - placed_);
      if (q.n > a_.length - placed_) throw bad_archive(HUFF_TRAILING_BYTES);
      if (q.p != out_.dst + placed_ && q.n > 0) std::memcpy(out_.dst + placed_, q.p, q.n);
      placed_ += q.n;
    }
    out_.report(placed_);
    return;
  }
  for (const lane_decoder::piece& q : *p) co_->append(q.p, q.n);
  // These lanes decode again before the chunker's next write.
  co_->keep();
}

}  // namespace

std::size_t read_window_size(unsigned threads) {
  if (threads <= 1) return read_window;
  return std::max(read_window, 4 * static_cast<std::size_t>(data_decoder::in_flight(threads)) * team_block_bytes);
}

void decode_data(const archive& a, input_buffer& in, const output& out, team* const t) {
  if (a.tree.root->left == nullptr) {
    decode_no_bits(a, in, out);
    return;
  }
  if (decode_few(a, in, out)) return;
  data_decoder(a, in, out, t).run();
}

std::uint64_t restored_room(const archive_info& info, std::uint64_t archive_size) {
  for (std::size_t v = 0; v < info.present.size(); ++v)
    if (info.present[v] && info.codes[v].empty()) return info.length;
  const std::uint64_t field = archive_size > info.header_size ? archive_size - info.header_size : 0;
  if (field > info.length / 8) return info.length;
  return std::min<std::uint64_t>(info.length, field * 8);
}

}  // namespace huff
