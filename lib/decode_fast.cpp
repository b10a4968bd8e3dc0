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

// The decoding loops, in one place for every variant. A step decodes from
// one load (peek_marked, 56 bits): lookups_per_load root table lookups, each
// storing its entry byte-reversed (its symbols in order, see root_entry) and
// moving the output on by its count, then, when the last lookup met a code longer
// than root_bits, that code. A long code's entry moves neither the word nor
// the output, so the lookups after it in the same load repeat it harmlessly;
// its second-level lookup takes its bits from the same load: the lookups
// before it took at most 3 * root_bits = 36 bits, leaving 20, which hold
// root_bits + sub_bits. Only codes longer than that are walked in the tree.
//
// A step takes at most step_bits (fast_decoder::step_bits_) bits: three
// lookups and the longest code, (lookups_per_load - 1) * root_bits +
// max(root_bits, longest code); and writes at most per_step symbols (and the
// 4 bytes of a store past them). The loops compute from the nearest end how
// many steps can run with no check at all, run them, and compute again.
//
// The loops' Bmi parameter: compiled for the variant with BMI1, BMI2 and
// MOVBE (see cpu.h).
struct decoding_loops {
  static constexpr std::uint32_t per_step = fast_decoder::root_entry::max_count * lookups_per_load;
  using entry = fast_decoder::root_entry;
  using sub = fast_decoder::sub_entry;
  using link = fast_decoder::sub_link;

  // The shift that brings a word's first root_bits bits down to a table
  // index. Opaque, the compiler does not know its value and keeps it in a
  // register: with BMI2 a shift by a register (shrx) takes one instruction
  // where a shift by a constant into another register takes two.
  template <bool Opaque>
  [[gnu::always_inline]] static inline std::uint32_t shift_to_index() {
    std::uint32_t s = value_bits - fast_decoder::root_bits;
    if constexpr (Opaque) asm("" : "+r"(s));
    return s;
  }

  // What a loop reads, copied into locals.
  struct tables {
    const fast_decoder& d;
    const std::uint8_t* buf;
    const std::uint32_t* root;
    const std::uint32_t* subs;
  };

  // A step in its three parts: the load, a lookup (lookups_per_load times)
  // and the end, which decodes a long code and moves the position on. The
  // hot reads are of buf and root, passed by value: the symbol stores may
  // alias anything in memory, so what the step reads through a reference
  // would be read again after each store.
  //
  // The count of an entry's symbols: with BMI1, one instruction from the
  // entry (bextr, which takes the field's place and width from a register,
  // and leaves the entry as it is for the shift and the store); otherwise
  // a shift of the reversed entry.
  template <bool Bmi>
  [[gnu::always_inline]] static inline std::uint64_t count(std::uint32_t e, std::uint32_t r) {
#if HUFF_DISPATCH_X86
    if constexpr (Bmi) {
      constexpr std::uint64_t field = entry::count_shift | std::bit_width(entry::max_count) << 8;
      std::uint64_t n;
      asm("bextr %2, %1, %0" : "=r"(n) : "r"(std::uint64_t{e}), "r"(field));
      return n;
    }
#endif
    (void)e;
    return entry::count_reversed(r);
  }
  template <bool Bmi>
  [[gnu::always_inline]] static inline std::uint32_t lookup(const std::uint32_t* root, std::uint32_t index_shift,
                                                            std::uint64_t& v, std::uint8_t*& o) {
    const std::uint32_t e = root[v >> index_shift];
    v <<= entry::shift(e);
    if constexpr (std::endian::native == std::endian::little) {
      // The count taken from the reversed entry that the store writes.
      const std::uint32_t r = byteswap32(e);
      std::memcpy(o, &r, sizeof r);
      o += count<Bmi>(e, r);
    } else {
      store_be32(o, e);
      o += entry::count(e);
    }
    return e;
  }
  // The second-level entry of the long code whose root entry links to l,
  // from the word v that entry was looked up in.
  [[gnu::always_inline]] static inline std::uint32_t sub_of(const tables& t, std::uint32_t l, std::uint64_t v) {
    return t.subs[link::start(l) +
                  static_cast<std::uint32_t>((v << fast_decoder::root_bits) >> (value_bits - link::bits(l)))];
  }
  [[gnu::always_inline]] static inline void end_step(const std::uint8_t* buf, const tables& t, std::uint64_t v,
                                                     std::uint32_t e, std::uint64_t& pos, std::uint8_t*& o) {
    if (entry::is_long(e)) [[unlikely]] {
      const std::uint32_t l = entry::link(e);
      const std::uint32_t s = sub_of(t, l, v);
      if (sub::is_deeper(s)) {
        // Through a copy: the position itself never has its address taken,
        // and so stays in a register.
        std::uint64_t at = pos + bit_reader::used(v);
        *o++ = t.d.walk(buf, at, l);
        pos = at;
        return;
      }
      *o++ = sub::symbol(s);
      v <<= fast_decoder::root_bits + sub::extra(s);
    }
    pos += bit_reader::used(v);
  }
  template <bool Bmi>
  [[gnu::always_inline]] static inline void step(const std::uint8_t* buf, const std::uint32_t* root, const tables& t,
                                                 std::uint32_t index_shift, std::uint64_t& pos, std::uint8_t*& o) {
    std::uint64_t v = bit_reader{buf}.peek_marked(pos);
    std::uint32_t e = 0;
    for (int j = 0; j < lookups_per_load; ++j) e = lookup<Bmi>(root, index_shift, v, o);
    end_step(buf, t, v, e, pos, o);
  }

  // fast_decoder::run's loop: steps while the output has room for one and
  // `pos` is before stop; returns the output's end.
  template <bool Bmi>
  [[gnu::always_inline]] static inline std::uint8_t* run(const tables& t, std::uint64_t& pos, std::uint64_t stop,
                                                         std::uint8_t* o, std::uint8_t* end) {
    const std::uint8_t* const buf = t.buf;
    const std::uint32_t* const root = t.root;
    const std::uint64_t step_bits = t.d.step_bits_;
    const std::uint32_t index_shift = shift_to_index<Bmi>();
    std::uint64_t p = pos;
    for (;;) {
      // Steps that start before stop and with room for per_step symbols,
      // whatever they decode.
      if (p >= stop) break;
      std::uint64_t n = std::min<std::uint64_t>((stop - p) / step_bits, static_cast<std::size_t>(end - o) / per_step);
      if (n == 0) {
        // The last steps, checked one by one.
        while (end - o >= std::ptrdiff_t{per_step} && p < stop) step<Bmi>(buf, root, t, index_shift, p, o);
        break;
      }
      do step<Bmi>(buf, root, t, index_shift, p, o);
      while (--n != 0);
      assert(p < stop + step_bits && o <= end);
    }
    pos = p;
    return o;
  }

  // A lane's place in its loop: the byte its next load starts at, and the
  // loaded word, its valid bits at the top and a one below them whose place
  // is the bits used from that byte (the bit within the byte, then the bits
  // the lookups took). Only these two (and the output) are live from step to
  // step: the position in bits is never formed inside the loop.
  //
  // The word is the 8 bytes from `at` with the lowest bit set, shifted left
  // by the bit within the byte (0 to 7): 63 - 7 >= marked_bits valid bits
  // (the lowest is given up for the one), and bits below the one are zero,
  // so the one stays the lowest bit while the lookups shift the word by at
  // most marked_bits.
  struct cursor {
    const std::uint8_t* at;
    std::uint64_t v;
  };
  static_assert(value_bits - 1 - 7 >= bit_reader::marked_bits, "a cursor's word has the bits of a marked load");
  [[gnu::always_inline]] static inline std::uint64_t marked_at(const std::uint8_t* at, std::uint64_t bit) {
    return (load_be64(at) | 1) << bit;
  }
  [[gnu::always_inline]] static inline cursor cursor_at(const std::uint8_t* buf, std::uint64_t pos) {
    return {buf + (pos >> 3), marked_at(buf + (pos >> 3), pos & 7)};
  }
  [[gnu::always_inline]] static inline std::uint64_t position(const std::uint8_t* buf, const cursor& c) {
    return static_cast<std::uint64_t>(c.at - buf) * 8 + bit_reader::used(c.v);
  }
  // The end of a step from a cursor: a long code, then the next load from
  // the byte the step reached.
  [[gnu::always_inline]] static inline void end_lane_step(const tables& t, std::uint32_t e, cursor& c,
                                                          std::uint8_t*& o) {
    std::uint64_t v = c.v;
    if (entry::is_long(e)) [[unlikely]] {
      const std::uint32_t l = entry::link(e);
      const std::uint32_t s = sub_of(t, l, v);
      if (sub::is_deeper(s)) {
        std::uint64_t at = position(t.buf, c);
        *o++ = t.d.walk(t.buf, at, l);
        c = cursor_at(t.buf, at);
        return;
      }
      *o++ = sub::symbol(s);
      v <<= fast_decoder::root_bits + sub::extra(s);
    }
    const std::uint64_t used = bit_reader::used(v);
    c.at += used >> 3;
    c.v = marked_at(c.at, used & 7);
  }

  // lane_decoder::interleave's loop: K lanes stepped in turn while each is
  // before its end. Their output needs no check: a lane's region holds a
  // symbol per bit up to its end and the last step's overshoot.
  template <int K, bool Bmi>
  [[gnu::always_inline]] static inline void lanes(const tables& t, std::uint64_t* pos, std::uint8_t** out,
                                                  const std::uint64_t* end) {
    static_assert(K >= 1 && K <= 4, "up to four lanes in one loop");
    const std::uint8_t* const buf = t.buf;
    const std::uint32_t* const root = t.root;
    const std::uint64_t step_bits = t.d.step_bits_;
    const std::uint32_t index_shift = shift_to_index<Bmi>();
    // Each lane's cursor and output variables of their own, so that the
    // cursors stay in registers; the lanes past K are not used.
    cursor c0 = cursor_at(buf, pos[0]);
    cursor c1 = K > 1 ? cursor_at(buf, pos[1]) : cursor{buf, 0};
    cursor c2 = K > 2 ? cursor_at(buf, pos[2]) : cursor{buf, 0};
    cursor c3 = K > 3 ? cursor_at(buf, pos[3]) : cursor{buf, 0};
    std::uint8_t* o0 = out[0];
    std::uint8_t* o1 = K > 1 ? out[1] : nullptr;
    std::uint8_t* o2 = K > 2 ? out[2] : nullptr;
    std::uint8_t* o3 = K > 3 ? out[3] : nullptr;
    for (;;) {
      std::uint64_t p = position(buf, c0);
      bool go = p < end[0];
      std::uint64_t left = end[0] - p;
      if constexpr (K > 1) p = position(buf, c1), go &= p < end[1], left = std::min(left, end[1] - p);
      if constexpr (K > 2) p = position(buf, c2), go &= p < end[2], left = std::min(left, end[2] - p);
      if constexpr (K > 3) p = position(buf, c3), go &= p < end[3], left = std::min(left, end[3] - p);
      if (!go) break;
      // Every lane is before its end: one step is safe, and as many as the
      // nearest end leaves room for.
      std::uint64_t n = std::max<std::uint64_t>(left / step_bits, 1);
      // The lanes' steps interleaved part by part, so that the processor
      // has the independent work of the lanes side by side.
      do {
        std::uint32_t e0 = 0, e1 = 0, e2 = 0, e3 = 0;
        for (int j = 0; j < lookups_per_load; ++j) {
          e0 = lookup<Bmi>(root, index_shift, c0.v, o0);
          if constexpr (K > 1) e1 = lookup<Bmi>(root, index_shift, c1.v, o1);
          if constexpr (K > 2) e2 = lookup<Bmi>(root, index_shift, c2.v, o2);
          if constexpr (K > 3) e3 = lookup<Bmi>(root, index_shift, c3.v, o3);
          // The outputs kept in memory: they are off the lanes' chains of
          // dependent lookups, and leave the registers to the cursors. The
          // portable variant, whose shifts take their count in one register
          // (cl), runs better with the compiler's own choice.
          if constexpr (Bmi) asm("" : "+m"(o0), "+m"(o1), "+m"(o2), "+m"(o3));
        }
        end_lane_step(t, e0, c0, o0);
        if constexpr (K > 1) end_lane_step(t, e1, c1, o1);
        if constexpr (K > 2) end_lane_step(t, e2, c2, o2);
        if constexpr (K > 3) end_lane_step(t, e3, c3, o3);
      } while (--n != 0);
      // Each step started before its lane's end (the unchecked count is
      // right), and none took more than step_bits.
      assert(position(buf, c0) < end[0] + step_bits && (K < 2 || position(buf, c1) < end[1] + step_bits) &&
             (K < 3 || position(buf, c2) < end[2] + step_bits) && (K < 4 || position(buf, c3) < end[3] + step_bits));
    }
    pos[0] = position(buf, c0);
    out[0] = o0;
    if constexpr (K > 1) pos[1] = position(buf, c1), out[1] = o1;
    if constexpr (K > 2) pos[2] = position(buf, c2), out[2] = o2;
    if constexpr (K > 3) pos[3] = position(buf, c3), out[3] = o3;
  }

  static std::uint8_t* run_portable(const tables& t, std::uint64_t& pos, std::uint64_t stop, std::uint8_t* o,
                                    std::uint8_t* end) {
    return run<false>(t, pos, stop, o, end);
  }
  template <int K>
  static void lanes_portable(const tables& t, std::uint64_t* pos, std::uint8_t** out, const std::uint64_t* end) {
    lanes<K, false>(t, pos, out, end);
  }
#if HUFF_DISPATCH_X86
  __attribute__((target("bmi,bmi2,movbe"))) static std::uint8_t* run_bmi2(const tables& t, std::uint64_t& pos,
                                                                          std::uint64_t stop, std::uint8_t* o,
                                                                          std::uint8_t* end) {
    return run<true>(t, pos, stop, o, end);
  }
  template <int K>
  __attribute__((target("bmi,bmi2,movbe"))) static void lanes_bmi2(const tables& t, std::uint64_t* pos,
                                                                   std::uint8_t** out, const std::uint64_t* end) {
    lanes<K, true>(t, pos, out, end);
  }
#endif

  static std::uint8_t* run_as(const tables& t, std::uint64_t& pos, std::uint64_t stop, std::uint8_t* o,
                              std::uint8_t* end) {
#if HUFF_DISPATCH_X86
    if (t.d.variant_ == cpu_variant::bmi2) return run_bmi2(t, pos, stop, o, end);
#endif
    return run_portable(t, pos, stop, o, end);
  }
  template <int K>
  static void lanes_as(const tables& t, std::uint64_t* pos, std::uint8_t** out, const std::uint64_t* end) {
#if HUFF_DISPATCH_X86
    if (t.d.variant_ == cpu_variant::bmi2) return lanes_bmi2<K>(t, pos, out, end);
#endif
    lanes_portable<K>(t, pos, out, end);
  }
};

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

fast_decoder::fast_decoder(const decoding_tree& t, cpu_variant v)
    : multi_(std::size_t{1} << root_bits),
      single_(std::size_t{1} << root_bits),
      nodes_(t.nodes.data()),
      variant_(cpu_runs(v) ? v : cpu_variant::portable) {
  // The fields of the entries hold what goes in them.
  static_assert(root_bits <= root_entry::used_mask && root_entry::shift_mask < 1u << root_entry::count_shift,
                "a root entry: the bits used in bits 0-3, read as the shift in bits 0-5 with bits 4-5 clear");
  static_assert(root_entry::max_count < 1u << (root_entry::symbols_shift - root_entry::count_shift) &&
                    root_entry::first_shift + 8 == 32 &&
                    root_entry::first_shift - 8 * (root_entry::max_count - 1) == root_entry::symbols_shift,
                "a root entry: the count in bits 6-7, three symbols in bits 8-31, the first at the top");
  static_assert(sub_bits <= sub_link::bits_mask &&
                    std::uint64_t{1} << (root_bits + sub_bits) <= std::uint64_t{1} << (24 - sub_link::start_shift),
                "a link: a table's bits in bits 0-3, the start of any table of sub_ in bits 4-23, 24 bits in all");
  static_assert(root_entry::symbols_shift + 24 <= 32, "a root entry holds a link in bits 8-31");
  static_assert(sub_bits < 1 << (sub_entry::node_shift - sub_entry::extra_shift) &&
                    2 * 256 - 1 < 1 << (32 - sub_entry::node_shift),
                "a sub_ entry: the bits used in bits 8-15, any node of the tree in bits 16-31");
  // A long code's second-level lookup takes its bits from the load its
  // entry came from, after the lookups before it.
  static_assert((lookups_per_load - 1) * root_bits + root_bits + sub_bits <= bit_reader::marked_bits,
                "the second-level bits of a long code are in the load");
  // The longest code, and so the bits a step of the loops takes at most.
  // The deepest node is a leaf: its depth is the longest code.
  int longest = 0;
  for (const node& n : t.nodes) longest = std::max(longest, static_cast<int>(n.depth));
  assert(longest >= 1 && static_cast<std::uint64_t>(longest) <= max_code_bits);
  step_bits_ = static_cast<std::uint32_t>((lookups_per_load - 1) * root_bits + std::max(root_bits, longest));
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
  const decoding_loops::tables t{*this, buf, multi_.data(), sub_.data()};
  std::uint8_t* const end = out + n;
  std::uint64_t pos = bit;
  std::uint8_t* o = decoding_loops::run_as(t, pos, stop_bit, out, end);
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
  const decoding_loops::tables t{d_, buf, d_.multi_.data(), d_.sub_.data()};
  std::uint64_t pos[K];
  std::uint8_t* o[K];
  std::uint64_t end[K];
  for (int k = 0; k < K; ++k) {
    pos[k] = ls[k].pos;
    o[k] = ls[k].out + ls[k].count;
    end[k] = ls[k].end;
  }
  decoding_loops::lanes_as<K>(t, pos, o, end);
  for (int k = 0; k < K; ++k) {
    lane& l = ls[k];
    const auto count = static_cast<std::size_t>(o[k] - l.out);
    // The loop wrote no more than a symbol a bit and its last step's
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
