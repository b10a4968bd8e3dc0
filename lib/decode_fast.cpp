// SPDX-License-Identifier: MIT
#include "decode_fast.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bits.h"
#include "bitstream.h"

namespace huff {

namespace {

constexpr int value_bits = 64;
constexpr int lookups_per_load = 4;  // 4 * 12 bits of the 56 a load gives
constexpr std::size_t min_lane_bytes = 512;
constexpr int group = 4;  // lanes interleaved in one loop
// The longest code, in bits.
constexpr std::uint64_t max_code_bits = 255;
// record() marks the boundaries from a lane's start to the first one at or
// past its window: positions up to the window plus a code, at most
// sync_window + max_code_bits. The marks take a bit each, with 512 bits of
// room past the window.
constexpr std::size_t mark_slack_bits = 512;
constexpr std::size_t mark_words = (lane_decoder::sync_window + mark_slack_bits) / 64;
// Boundaries recorded before the lanes run; the rest of the sync window only
// for a lane that has not met the one before it by then.
constexpr std::uint64_t first_window = 512;
// The symbols a joining decoding adds before it meets a lane: no more than
// the bits from the lane's start to its last recorded boundary, at most
// sync_window + max_code_bits.
constexpr std::size_t lead_bytes = lane_decoder::sync_window + 256;
// A lane's output region holds, past one symbol per bit of its part (each
// code takes at least a bit):
//   - the symbols of its last loop that start at or past its end, at most
//     lookups_per_load * 3 + 1 = 13, and the 4 bytes of a lookup's store;
//   - the symbols the accepted decoding adds to it while it meets the next
//     lane: at most the next lane's recorded bits, sync_window +
//     max_code_bits, past its start, which this lane's decoding reached.
// The sync window is counted in the region's size, the rest in this margin
// of 2048 bytes, a generous bound.
constexpr std::size_t region_margin = 2048;

static_assert(mark_slack_bits >= max_code_bits + 1, "the marks reach the last boundary record() can meet");
static_assert(lead_bytes >= lane_decoder::sync_window + max_code_bits, "the lead holds a whole sync window");
static_assert(region_margin >= 13 + 4 + max_code_bits + fast_decoder::out_slack,
              "a region holds a lane's overshoot, the symbols added while meeting the next lane, and the slack");
// A lane is longer than its sync window and a code: the lane after it is met
// before the block ends, and the decoding that meets it reads only within
// the block.
static_assert(min_lane_bytes * 8 > lane_decoder::sync_window + max_code_bits, "lanes meet within their block");
static_assert(lookups_per_load * fast_decoder::root_bits / 8 <= lane_decoder::lane_reach,
              "the last loop of a lane starts its symbols within lane_reach of the lane's end");

// A marked load gives enough valid bits for every lookup made from it.
static_assert(lookups_per_load * fast_decoder::root_bits <= bit_reader::marked_bits,
              "the lookups of one load fit its bits");
// A symbol starting at byte b reads no byte past b + ahead: its code's
// bytes and one 8-byte load.
static_assert(max_code_bits / 8 + 1 + 8 <= fast_decoder::ahead, "the longest code and a load stay within ahead");

}  // namespace

// One root table lookup in the marked word v: writes the entry's symbols at
// o in order (four bytes, the unused ones garbage), and moves v and o on. A
// long-code entry moves neither, so the lookups after it in the same load
// repeat it harmlessly.
inline std::uint32_t fast_decoder::lookup(const std::uint32_t* table, std::uint64_t& v, std::uint8_t*& o) {
  const std::uint32_t e = table[v >> (value_bits - root_bits)];
  v <<= root_entry::shift(e);
  store_le32(o, root_entry::symbols(e));
  o += root_entry::count(e);
  return e;
}

namespace {

// Copies n bytes, rounded up to 16, from src to dst with stores that bypass
// the caches where the machine has them.
void stream_copy(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  n = (n + 15) & ~std::size_t{15};
#if defined(__SSE2__)
  if (reinterpret_cast<std::uintptr_t>(dst) % 16 == 0) {
    for (std::size_t i = 0; i < n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

}  // namespace

fast_decoder::fast_decoder(const decoding_tree& t)
    : multi_(std::size_t{1} << root_bits), single_(std::size_t{1} << root_bits), nodes_(t.nodes.data()) {
  // The fields of the entries hold what goes in them.
  static_assert(root_bits <= root_entry::used_mask && root_entry::shift_mask < 1u << root_entry::count_shift,
                "a root entry: the bits used in bits 0-3, read as the shift in bits 0-5 with bits 4-5 clear");
  static_assert(root_entry::max_count < 1u << (root_entry::symbols_shift - root_entry::count_shift) &&
                    root_entry::symbols_shift + 8 * root_entry::max_count <= 32,
                "a root entry: the count in bits 6-7, three symbols in bits 8-31");
  static_assert(sub_bits <= sub_link::bits_mask &&
                    std::uint64_t{1} << (root_bits + sub_bits) <= std::uint64_t{1} << (24 - sub_link::start_shift),
                "a link: a table's bits in bits 0-3, the start of any table of sub_ in bits 4-23, 24 bits in all");
  static_assert(root_entry::symbols_shift + 24 <= 32, "a root entry holds a link in bits 8-31");
  static_assert(sub_bits < 1 << (sub_entry::node_shift - sub_entry::extra_shift) &&
                    2 * 256 - 1 < 1 << (32 - sub_entry::node_shift),
                "a sub_ entry: the bits used in bits 8-15, any node of the tree in bits 16-31");
  auto bit_of = [](std::uint32_t idx, int b) { return (idx >> (root_bits - 1 - b)) & 1; };
  // The leaf the bits of idx from `from` on lead to, or nullptr when they
  // run out first; `len` is the number of bits used.
  auto follow = [&](std::uint32_t idx, int from, int& len) -> const node* {
    const node* p = t.root;
    int b = from;
    while (p->left != nullptr && b < root_bits) p = bit_of(idx, b++) ? p->right : p->left;
    len = b - from;
    return p->left == nullptr ? p : nullptr;
  };
  for (std::uint32_t idx = 0; idx < (1u << root_bits); ++idx) {
    int len = 0;
    const node* leaf = follow(idx, 0, len);
    if (leaf == nullptr) {
      const node* p = t.root;
      for (int b = 0; b < root_bits; ++b) p = bit_of(idx, b) ? p->right : p->left;
      const std::uint32_t link = add_sub_table(p);
      single_[idx] = root_entry::make_long(link);
      multi_[idx] = root_entry::make_long(link);
      continue;
    }
    single_[idx] = root_entry::make(static_cast<std::uint32_t>(len), 1, leaf->symbol);
    auto used = static_cast<std::uint32_t>(len);
    std::uint32_t syms = leaf->symbol;
    std::uint32_t n = 1;
    while (n < root_entry::max_count) {
      const node* next = follow(idx, static_cast<int>(used), len);
      if (next == nullptr || len == 0) break;
      syms |= std::uint32_t{next->symbol} << (8 * n);
      used += static_cast<std::uint32_t>(len);
      ++n;
    }
    multi_[idx] = root_entry::make(used, n, syms);
  }
}

std::uint32_t fast_decoder::add_sub_table(const node* p) {
  // The bits the codes below p take past the root table, up to sub_bits.
  int extra = 0;
  std::vector<std::pair<const node*, int>> todo{{p, 0}};
  while (!todo.empty()) {
    const auto [q, d] = todo.back();
    todo.pop_back();
    if (q->left == nullptr) {
      extra = std::max(extra, d);
    } else if (d < sub_bits) {
      todo.push_back({q->left, d + 1});
      todo.push_back({q->right, d + 1});
    } else {
      extra = sub_bits;
    }
  }
  const auto base = static_cast<std::uint32_t>(sub_.size());
  for (std::uint32_t j = 0; j < (1u << extra); ++j) {
    const node* q = p;
    int b = 0;
    while (q->left != nullptr && b < extra) q = ((j >> (extra - 1 - b++)) & 1) != 0 ? q->right : q->left;
    sub_.push_back(q->left == nullptr ? sub_entry::make(q->symbol, static_cast<std::uint32_t>(b))
                                      : sub_entry::make_deeper(static_cast<std::uint32_t>(q - nodes_)));
  }
  return sub_link::make(base, static_cast<std::uint32_t>(extra));
}

std::uint8_t fast_decoder::walk(const std::uint8_t* buf, std::uint64_t& bit, std::uint32_t link) const {
  const bit_reader in{buf};
  const std::uint32_t extra = sub_link::bits(link);
  const std::uint32_t s =
      sub_[sub_link::start(link) + static_cast<std::size_t>(in.peek(bit + root_bits) >> (value_bits - extra))];
  if (!sub_entry::is_deeper(s)) {
    bit += root_bits + sub_entry::extra(s);
    return sub_entry::symbol(s);
  }
  // Longer still: one bit at a time from the node the table reached.
  const node* p = nodes_ + sub_entry::node(s);
  std::uint64_t b = bit + root_bits + extra;
  for (; p->left != nullptr; ++b) p = in.bit(b) ? p->right : p->left;
  bit = b;
  return p->symbol;
}

std::uint8_t fast_decoder::one(const std::uint8_t* buf, std::uint64_t& bit) const {
  const std::uint32_t e = single_[static_cast<std::size_t>(bit_reader{buf}.peek(bit) >> (value_bits - root_bits))];
  if (root_entry::is_long(e)) return walk(buf, bit, root_entry::link(e));
  bit += root_entry::used(e);
  return root_entry::symbol(e);
}

std::size_t fast_decoder::run(const std::uint8_t* buf, std::uint64_t& bit, std::uint64_t stop_bit, std::uint8_t* out,
                              std::size_t n) const {
  const bit_reader in{buf};
  const std::uint32_t* table = multi_.data();
  std::uint8_t* o = out;
  std::uint8_t* const end = out + n;
  std::uint64_t pos = bit;
  // Room for the symbols of one load at most.
  constexpr std::ptrdiff_t per_load = std::ptrdiff_t{root_entry::max_count} * lookups_per_load;
  while (end - o >= per_load && pos < stop_bit) {
    std::uint64_t v = in.peek_marked(pos);
    std::uint32_t e = 0;
    for (int j = 0; j < lookups_per_load; ++j) e = lookup(table, v, o);
    pos += bit_reader::used(v);
    if (root_entry::is_long(e)) *o++ = walk(buf, pos, root_entry::link(e));
  }
  while (o < end && pos < stop_bit) *o++ = one(buf, pos);
  bit = pos;
  return static_cast<std::size_t>(o - out);
}

lane_decoder::lane_decoder(const fast_decoder& d, int lanes, std::size_t lane_bytes)
    : d_(d),
      lanes_(std::clamp(lanes, 1, max_lanes)),
      lane_bytes_(std::max(lane_bytes, min_lane_bytes)),
      region_((lane_bytes_ * 8 + sync_window + region_margin + 63) & ~std::size_t{63}),
      out_(uninitialized_array<std::uint8_t>(static_cast<std::size_t>(lanes_) * region_)),
      marks_(static_cast<std::size_t>(lanes_) * mark_words) {
  pieces_.reserve(static_cast<std::size_t>(lanes_));
}

int lane_decoder::prepare(std::uint64_t bit, std::uint64_t end_bit, bool guessed) {
  assert(end_bit >= bit);
  guessed_ = guessed;
  const std::uint64_t first = bit / 8;
  const std::uint64_t bytes = end_bit / 8 > first ? end_bit / 8 - first : 0;
  const auto n = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(lanes_), std::max<std::uint64_t>(1, bytes / min_lane_bytes)));
  // Lanes of even sizes.
  const std::uint64_t size = std::min<std::uint64_t>(bytes / static_cast<std::uint64_t>(n), lane_bytes_);
  std::uint64_t at = first;
  for (int k = 0; k < n; ++k) {
    lane& l = ls_[k];
    l.start = k == 0 ? bit : at * 8;
    at += size;
    l.end = at * 8;
    l.out = out_.get() + static_cast<std::size_t>(k) * region_;
    l.count = 0;
    l.pos = l.start;
    l.recorded = l.start;
  }
  // But for a lone lane, each lane is long enough for the next one to be met
  // within the block (see min_lane_bytes).
  assert(n == 1 || size >= min_lane_bytes);
  used_ = n;
  return n;
}

std::size_t lane_decoder::record(const std::uint8_t* buf, lane& l, std::uint64_t* marks, std::uint64_t window) {
  assert(window <= sync_window);
  std::fill_n(marks, mark_words, 0);
  std::uint64_t pos = l.start;
  std::size_t c = 0;
  while (pos - l.start < window) {
    const std::uint64_t rel = pos - l.start;
    marks[rel >> 6] |= std::uint64_t{1} << (rel & 63);
    l.out[c++] = d_.one(buf, pos);
  }
  const std::uint64_t rel = pos - l.start;
  marks[rel >> 6] |= std::uint64_t{1} << (rel & 63);
  l.recorded = pos;
  return c;
}

template <int K>
void lane_decoder::interleave(const std::uint8_t* buf, lane* ls) {
  using entry = fast_decoder::root_entry;
  const bit_reader in{buf};
  const std::uint32_t* table = d_.multi_.data();
  std::uint64_t pos[K];
  std::uint8_t* o[K];
  for (int k = 0; k < K; ++k) {
    pos[k] = ls[k].pos;
    o[k] = ls[k].out + ls[k].count;
  }
  for (;;) {
    bool go = true;
    for (int k = 0; k < K; ++k) go &= pos[k] < ls[k].end;
    if (!go) break;
    std::uint64_t v[K];
    std::uint32_t e[K];
    for (int k = 0; k < K; ++k) v[k] = in.peek_marked(pos[k]);
    for (int j = 0; j < lookups_per_load; ++j)
      for (int k = 0; k < K; ++k) e[k] = fast_decoder::lookup(table, v[k], o[k]);
    for (int k = 0; k < K; ++k) {
      pos[k] += bit_reader::used(v[k]);
      if (entry::is_long(e[k])) *o[k]++ = d_.walk(buf, pos[k], entry::link(e[k]));
    }
  }
  for (int k = 0; k < K; ++k) {
    lane& l = ls[k];
    const auto count = static_cast<std::size_t>(o[k] - l.out);
    // The loop wrote no more than a symbol a bit and its last loop's
    // overshoot (see region_margin).
    assert(count <= pos[k] - l.start + 1 && count + 4 <= region_ - sync_window);
    l.pos = pos[k];
    l.count = count + d_.run(buf, l.pos, l.end, o[k], region_ - fast_decoder::out_slack - count);
  }
}

std::unique_ptr<std::uint8_t[]> lane_decoder::make_scratch(int count) const {
  return uninitialized_array<std::uint8_t>(static_cast<std::size_t>(count) * region_);
}

void lane_decoder::run(const std::uint8_t* buf, int first, int count, std::uint8_t* scratch) {
  assert(first >= 0 && count >= 0 && first + count <= used_);
  if (scratch == nullptr) {
    run_lanes(buf, first, count);
    return;
  }
  std::uint8_t* place[max_lanes];
  for (int k = first; k < first + count; ++k) {
    place[k] = ls_[k].out;
    ls_[k].out = scratch + static_cast<std::size_t>(k - first) * region_;
  }
  run_lanes(buf, first, count);
  for (int k = first; k < first + count; ++k) {
    lane& l = ls_[k];
    stream_copy(place[k], l.out, l.count);
    l.out = place[k];
  }
}

void lane_decoder::run_lanes(const std::uint8_t* buf, int first, int count) {
  for (int k = guessed_ ? first : std::max(first, 1); k < first + count; ++k) {
    lane& l = ls_[k];
    l.count = record(buf, l, marks_.data() + static_cast<std::size_t>(k) * mark_words, first_window);
    l.pos = l.recorded;
  }
  lane* ls = ls_ + first;
  while (count > 0) {
    const int m = std::min(count, group);
    switch (m) {
      case 4:
        interleave<4>(buf, ls);
        break;
      case 3:
        interleave<3>(buf, ls);
        break;
      case 2:
        interleave<2>(buf, ls);
        break;
      default:
        interleave<1>(buf, ls);
        break;
    }
    ls += m;
    count -= m;
  }
}

lane_decoder::result lane_decoder::join(const std::uint8_t* buf) {
  const lane& l0 = ls_[0];
  return join(buf, l0.start);
}

lane_decoder::result lane_decoder::join(const std::uint8_t* buf, std::uint64_t reached) {
  assert(guessed_ ? reached >= ls_[0].start : reached == ls_[0].start);
  pieces_.clear();
  // The accepted decoding: it has reached the code boundary `reached` and
  // its latest symbols are into[0, written), of which those from kept_from
  // on are not yet in pieces_.
  std::uint8_t* into = nullptr;
  std::size_t written = 0;
  std::size_t kept_from = 0;
  // Room in `into` for the symbols the accepted decoding adds there.
  [[maybe_unused]] std::size_t room = 0;
  int k = 0;
  if (guessed_) {
    // The first lane is met like the others, by the decoding from `reached`.
    if (!lead_) lead_ = uninitialized_array<std::uint8_t>(lead_bytes);
    into = lead_.get();
    room = lead_bytes;
  } else {
    const lane& l0 = ls_[k++];
    into = l0.out;
    written = l0.count;
    reached = l0.pos;
    room = region_;
  }
  std::size_t produced = 0;
  int unsynced = 0;
  for (; k < used_; ++k) {
    lane& l = ls_[k];
    std::uint64_t* marks = marks_.data() + static_cast<std::size_t>(k) * mark_words;
    bool met = false;
    // Symbols the lane decoded before the boundary where it is met.
    std::size_t met_after = 0;
    // The accepted decoding went at least as far as this lane's start.
    for (;;) {
      while (reached <= l.recorded) {
        const std::uint64_t rel = reached - l.start;
        const std::uint64_t word = marks[rel >> 6];
        if ((word >> (rel & 63)) & 1) {
          for (std::uint64_t w = 0; w < rel >> 6; ++w) met_after += static_cast<std::size_t>(std::popcount(marks[w]));
          met_after += static_cast<std::size_t>(std::popcount(word & ((std::uint64_t{1} << (rel & 63)) - 1)));
          met = true;
          break;
        }
        assert(written < room);
        into[written++] = d_.one(buf, reached);
      }
      if (met || l.recorded - l.start >= sync_window) break;
      // Not within the first window: the lane's boundaries over the whole
      // sync window. Decoding from the start again gives the symbols the
      // lane already holds.
      record(buf, l, marks, sync_window);
    }
    pieces_.push_back({into + kept_from, written - kept_from});
    produced += written - kept_from;
    if (!met) {
      // The lane never met the decoding before it: its part is decoded
      // again, as one stream from the boundary reached, over its own output.
      ++unsynced;
      written = d_.run(buf, reached, l.end, l.out, region_ - fast_decoder::out_slack);
      into = l.out;
      room = region_;
      kept_from = 0;
      if (reached < l.end) {
        pieces_.push_back({into, written});
        return {reached, produced + written, unsynced, false, &pieces_};
      }
      continue;
    }
    into = l.out;
    written = l.count;
    room = region_;
    kept_from = met_after;
    reached = l.pos;
  }
  pieces_.push_back({into + kept_from, written - kept_from});
  produced += written - kept_from;
  return {reached, produced, unsynced, true, &pieces_};
}

lane_decoder::result lane_decoder::decode(const std::uint8_t* buf, std::uint64_t bit, std::uint64_t end_bit) {
  const int n = prepare(bit, end_bit);
  run(buf, 0, n);
  return join(buf);
}

}  // namespace huff
