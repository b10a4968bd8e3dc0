// SPDX-License-Identifier: MIT
#include "compress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "bits.h"
#include "format.h"
#include "huff/error.h"
#include "team.h"
#include "tree.h"

namespace huff {

namespace {

void count_serial(const std::uint8_t* p, std::size_t n, counts& mas) {
  // Four 32-bit tables, so that runs of one byte value do not wait on one
  // counter; added into mas before any of them can overflow.
  constexpr std::size_t block = std::size_t{1} << 30;
  std::uint32_t c[4][table_size];
  while (n > 0) {
    std::memset(c, 0, sizeof c);
    const std::size_t m = std::min(n, block);
    std::size_t i = 0;
    // Byte loads: cheaper here than shifting bytes out of wider loads.
    for (; i + 16 <= m; i += 16) {
      for (std::size_t k = 0; k < 16; k += 4) {
        ++c[0][p[i + k]];
        ++c[1][p[i + k + 1]];
        ++c[2][p[i + k + 2]];
        ++c[3][p[i + k + 3]];
      }
    }
    for (; i < m; ++i) ++c[0][p[i]];
    for (std::size_t v = 0; v < table_size; ++v) mas[v] += std::uint64_t{c[0][v]} + c[1][v] + c[2][v] + c[3][v];
    p += m;
    n -= m;
  }
}

std::size_t unit_count(std::size_t n) { return (n + unit_bytes - 1) / unit_bytes; }

}  // namespace

void count_bytes(const std::uint8_t* p, std::size_t n, counts& mas) { count_serial(p, n, mas); }

void byte_counter::job::operator()(std::size_t u, unsigned /*slot*/) const {
  const std::size_t at = u * unit_bytes;
  counts& c = self->units_[u];
  c = {};
  count_serial(self->p_ + at, std::min(unit_bytes, self->n_ - at), c);
}

void byte_counter::begin(const std::uint8_t* p, std::size_t n) {
  p_ = p;
  n_ = n;
  shared_ = team_ != nullptr && team_->parallel() && n >= parallel_min;
  if (!shared_) return;
  units_.resize(unit_count(n));
  team_->start(job_, units_.size());
}

void byte_counter::end(counts& mas) {
  if (!shared_) {
    count_serial(p_, n_, mas);
    return;
  }
  shared_ = false;
  team_->finish();
  for (const counts& c : units_)
    for (std::size_t v = 0; v < table_size; ++v) mas[v] += c[v];
}

void byte_counter::abandon() noexcept {
  if (std::exchange(shared_, false)) team_->finish_quietly();
}

int count_distinct(const counts& mas) {
  return static_cast<int>(std::count_if(mas.begin(), mas.end(), [](std::uint64_t c) { return c > 0; }));
}

std::uint64_t total_length(const counts& mas) {
  std::uint64_t sum = 0;
  for (std::uint64_t c : mas) sum += c;
  return sum;
}

code_table make_code_table(const counts& mas) {
  code_table codemas;
  code_tree tree = build_tree(mas, count_distinct(mas));
  make_codes(tree, codemas);
  return codemas;
}

std::string write_header(const counts& mas, const code_table& codemas) {
  std::string out = std::to_string(total_length(mas));
  out += format::separator;
  out += std::to_string(count_distinct(mas));
  for (std::size_t i = 0; i < table_size; ++i) {
    if (mas[i] == 0) continue;
    out += static_cast<char>(i);
    out += static_cast<char>(codemas[i].size());
    out += codemas[i];
  }
  return out;
}

std::uint64_t total_bits(const counts& mas, const code_table& codemas) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < table_size; ++i) bits += mas[i] * codemas[i].size();
  return bits;
}

namespace {

// A size worked out in 64 bits, as a size_t; std::bad_alloc on 32-bit
// machines where it does not fit.
std::size_t fit_size(std::uint64_t n) {
  if (n > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  return static_cast<std::size_t>(n);
}

// Codes up to this length go through the writer in one piece.
constexpr std::uint32_t max_fast_len = 56;
// Four codes up to this length fit between two flushes.
constexpr std::size_t max_group_len = 14;
// Two pairs of codes up to this length together fit between two flushes.
constexpr std::uint32_t max_pair_len = 26;
// The pair table pays for itself from calls of this many bytes on.
constexpr std::size_t pair_min = std::size_t{1} << 14;

static_assert(max_fast_len <= bit_writer::max_between_flushes, "a code fits between two flushes");
static_assert(4 * max_group_len <= bit_writer::max_between_flushes, "four codes fit between two flushes");
static_assert(2 * max_pair_len <= bit_writer::max_between_flushes, "two pairs fit between two flushes");

// The code of len <= 64 characters as a number, its last bit in bit 0.
std::uint64_t pack(const char* code, std::size_t len) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) v = v << 1 | static_cast<std::uint64_t>(code[i] == format::bit1);
  return v;
}

}  // namespace

encoder::encoder(const counts& mas, const code_table& codemas, team* t) : team_(t) {
  static_assert(max_fast_len <= length_mask && length_mask < uncoded_flag && uncoded_flag < wide_flag,
                "an entry's info: the length in bits 0-7, then the flags");
  static_assert(max_pair_len <= 32 - pair_entry::code_shift && max_pair_len <= pair_entry::length_mask &&
                    pair_entry::escape == pair_entry::length_mask + 1 &&
                    pair_entry::escape < 1u << pair_entry::code_shift,
                "a pair entry: the codes in bits 6-31, the escape in bit 5, the length in bits 0-4");
  static_assert(single_entry::code_shift + max_fast_len <= 64 && max_fast_len <= single_entry::length_mask &&
                    single_entry::uncoded > single_entry::length_mask &&
                    single_entry::uncoded < std::uint64_t{1} << single_entry::code_shift,
                "a single entry: the code in bits 8-63, no code in bit 7, the length in bits 0-5");
  int present = 0;
  for (std::size_t i = 0; i < table_size; ++i) {
    const std::string& c = codemas[i];
    table_[i] = {0, uncoded_flag};
    if (mas[i] == 0) continue;
    ++present;
    only_symbol_ = static_cast<std::uint8_t>(i);
    max_len_ = std::max(max_len_, static_cast<std::uint32_t>(c.size()));
    table_[i] = {c.size() <= max_fast_len ? pack(c.data(), c.size()) : 0,
                 static_cast<std::uint32_t>(c.size() & length_mask) | (c.size() > max_group_len ? wide_flag : 0)};
  }
  one_symbol_ = present == 1;
  if (max_len_ > max_fast_len) {
    long_codes_.resize(table_size);
    for (std::size_t i = 0; i < table_size; ++i) long_codes_[i] = codemas[i];
  }
}

std::uint32_t encoder::encode_fast(const std::uint8_t* p, std::size_t n, bit_writer& writer) const {
  bit_writer w = writer;
  std::uint32_t flags = 0;
  auto one = [&](const entry& e) {
    w.add(e.code, e.length());
    w.flush();
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const entry e0 = table_[p[i]], e1 = table_[p[i + 1]], e2 = table_[p[i + 2]], e3 = table_[p[i + 3]];
    const std::uint32_t f = e0.info | e1.info | e2.info | e3.info;
    flags |= f;
    if ((f & wide_flag) != 0) [[unlikely]] {
      one(e0);
      one(e1);
      one(e2);
      one(e3);
      continue;
    }
    // The four codes as one, put together apart from the writer.
    const std::uint32_t l1 = e1.length(), l2 = e2.length(), l3 = e3.length();
    const std::uint64_t codes = ((e0.code << l1 | e1.code) << l2 | e2.code) << l3 | e3.code;
    w.add(codes, e0.length() + l1 + l2 + l3);
    w.flush();
  }
  for (; i < n; ++i) {
    flags |= table_[p[i]].info;
    one(table_[p[i]]);
  }
  writer = w;
  return flags;
}

void encoder::make_pairs() {
  for (std::size_t a = 0; a < table_size; ++a) singles_[a] = single_entry::make(table_[a]);
  pairs_ = uninitialized_array<std::uint32_t>(table_size * table_size);
  for (std::size_t a = 0; a < table_size; ++a) {
    const entry ea = table_[a];
    const std::uint32_t la = ea.length();
    for (std::size_t b = 0; b < table_size; ++b) {
      const entry eb = table_[b];
      const std::uint32_t len = la + eb.length();
      std::uint32_t e = pair_entry::escape;
      if (((ea.info | eb.info) & uncoded_flag) == 0 && len <= max_pair_len)
        e = pair_entry::make(ea.code << eb.length() | eb.code, len);
      pairs_[b * table_size + a] = e;
    }
  }
}

// Two pairs of codes per flush, eight bytes per round. A round with a pair
// that does not fit, or with a byte without a code, goes one code at a
// time, which also records the byte.
std::uint32_t encoder::encode_pairs(const std::uint8_t* p, std::size_t n, bit_writer& writer) const {
  const std::uint32_t* const pt = pairs_.get();
  bit_writer w = writer;
  std::uint64_t seen = 0;
  auto one = [&](std::uint8_t c) {
    const std::uint64_t e = singles_[c];
    seen |= e;
    w.add(single_entry::code(e), single_entry::length(e));
    w.flush();
  };
  auto two = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t lb = pair_entry::length(b);
    w.add(std::uint64_t{pair_entry::code(a)} << lb | pair_entry::code(b), pair_entry::length(a) + lb);
    w.flush();
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = load_le64(p + i);
    const std::uint32_t e0 = pt[v & 0xffff], e1 = pt[(v >> 16) & 0xffff], e2 = pt[(v >> 32) & 0xffff], e3 = pt[v >> 48];
    if (((e0 | e1 | e2 | e3) & pair_entry::escape) != 0) [[unlikely]] {
      for (std::size_t k = 0; k < 8; ++k) one(p[i + k]);
      continue;
    }
    two(e0, e1);
    two(e2, e3);
  }
  for (; i < n; ++i) one(p[i]);
  writer = w;
  return (seen & single_entry::uncoded) != 0 ? uncoded_flag : 0;
}

std::uint32_t encoder::encode_any(const std::uint8_t* p, std::size_t n, bit_writer& w) const {
  return pairs_ ? encode_pairs(p, n, w) : encode_fast(p, n, w);
}

std::uint32_t encoder::encode_long(const std::uint8_t* p, std::size_t n, bit_writer& writer) const {
  // A code at a time, in pieces of up to 32 bits.
  constexpr std::size_t piece = 32;
  static_assert(piece <= bit_writer::max_between_flushes);
  bit_writer w = writer;
  std::uint32_t flags = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& c = long_codes_[p[i]];
    flags |= table_[p[i]].info;
    if ((table_[p[i]].info & uncoded_flag) != 0) continue;
    for (std::size_t at = 0; at < c.size(); at += piece) {
      const std::size_t len = std::min(piece, c.size() - at);
      w.add(pack(c.data() + at, len), static_cast<std::uint32_t>(len));
      w.flush();
    }
  }
  writer = w;
  return flags;
}

std::size_t encoder::room_for(std::uint64_t n) const { return fit_size(n * max_len_ / 8 + 16); }

std::size_t encoder::max_call() const {
  if (max_len_ == 0) return std::numeric_limits<std::size_t>::max();
  const std::uint64_t most = (max_room - 16) * 8 / max_len_ / unit_bytes * unit_bytes;
  return static_cast<std::size_t>(std::max<std::uint64_t>(most, unit_bytes));
}

std::uint8_t* encoder::scratch(int area, std::size_t need) {
  if (need > scratch_size_[area]) {
    scratch_[area] = uninitialized_array<std::uint8_t>(need);
    scratch_size_[area] = need;
  }
  return scratch_[area].get();
}

void encoder::encode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out) {
  const std::size_t most = max_call();
  do {
    const std::size_t m = std::min(n, most);
    encode_begin(p, m);
    encode_end(out);
    p += m;
    n -= m;
  } while (n > 0);
}

void encoder::encode_begin(const std::uint8_t* p, std::size_t n) {
  p_ = p;
  in_ = n;
  shared_ = false;
  if (one_symbol_ || max_len_ > max_fast_len) return;
  if (!pairs_ && n >= pair_min) make_pairs();
  if (team_ == nullptr || !team_->parallel() || n < parallel_min) return;
  // Each unit is encoded as if it started a byte, into its own part of the
  // scratch area; encode_end() moves its bytes on by the bits left pending
  // before it as it appends them.
  const std::size_t units = unit_count(n);
  if (held_ >= 0) area_ = 1 - held_;
  scratch(area_, fit_size(std::uint64_t{units} * room_for(unit_bytes)));
  units_[area_].resize(units);
  shared_ = true;
  team_->start(job_, units);
}

void encoder::job::operator()(std::size_t u, unsigned /*slot*/) const {
  const std::size_t at = u * unit_bytes;
  const int area = self->area_;
  bit_writer w{0, 0, self->scratch_[area].get() + u * self->room_for(unit_bytes)};
  const std::uint32_t flags = self->encode_any(self->p_ + at, std::min(unit_bytes, self->in_ - at), w);
  self->units_[area][u] = {w, flags};
}

void encoder::abandon() noexcept {
  if (std::exchange(shared_, false)) team_->finish_quietly();
}

void encoder::encode_end(std::vector<std::uint8_t>& out, bool hold) {
  if (one_symbol_) {
    check_one_symbol();
  } else if (shared_) {
    shared_ = false;
    team_->finish();
    if (hold && held_ < 0) {
      held_ = area_;
    } else {
      append_held(out);
      append_units(area_, out);
    }
  } else {
    append_held(out);
    encode_here(out);
  }
}

void encoder::append_held(std::vector<std::uint8_t>& out) {
  if (held_ < 0) return;
  append_units(std::exchange(held_, -1), out);
}

void encoder::check_one_symbol() {
  // The only code is empty: nothing to write, only check the input.
  std::uint32_t other = 0;
  for (std::size_t i = 0; i < in_; ++i) other |= p_[i] != only_symbol_;
  uncoded_ |= other;
}

void encoder::append_units(int area, std::vector<std::uint8_t>& out) {
  const std::vector<unit_end>& units = units_[area];
  for (std::size_t u = 0; u < units.size(); ++u) {
    append_unit(scratch_[area].get() + u * room_for(unit_bytes), units[u].w, out);
    uncoded_ |= units[u].flags & uncoded_flag;
  }
}

void encoder::append_unit(const std::uint8_t* start, const bit_writer& unit, std::vector<std::uint8_t>& out) {
  const auto n = static_cast<std::size_t>(unit.out - start);
  const std::size_t at = out.size();
  // Room for the whole bytes and the writer's last 8-byte store.
  out.resize(at + n + 8);
  bit_writer w = pending_;
  w.out = out.data() + at;
  w.add_bytes(start, n);
  w.add(unit.pending(), unit.count);
  w.flush();
  written_ += static_cast<std::uint64_t>(w.out - (out.data() + at));
  out.resize(static_cast<std::size_t>(w.out - out.data()));
  pending_ = w;
}

void encoder::encode_here(std::vector<std::uint8_t>& out) {
  std::uint8_t* const start = scratch(area_, room_for(in_));
  bit_writer w = pending_;
  w.out = start;
  const std::uint32_t flags = max_len_ > max_fast_len ? encode_long(p_, in_, w) : encode_any(p_, in_, w);
  out.insert(out.end(), start, w.out);
  written_ += static_cast<std::uint64_t>(w.out - start);
  pending_ = w;
  uncoded_ |= flags & uncoded_flag;
}

void encoder::finish(std::vector<std::uint8_t>& out) {
  // At most 7 bits are pending: they go at the top of the byte.
  out.push_back(static_cast<std::uint8_t>(pending_.pending() << (8 - pending_.count)));
  pending_ = {};
}

// ------------------------------------------------------------- the pipeline

namespace {

// Hands each piece of `in` to begin(p, n); while the team works on it, runs
// meanwhile() and reads the next piece; then end(n). On the way out of an
// exception thrown meanwhile or by the reading, abandon() waits for the
// team.
template <class Begin, class Meanwhile, class End, class Abandon>
void overlap(piece_reader& in, Begin begin, Meanwhile meanwhile, End end, Abandon abandon) {
  const std::uint8_t* p = nullptr;
  for (std::size_t n = in.next(p); n > 0;) {
    begin(p, n);
    const std::uint8_t* q = nullptr;
    std::size_t m = 0;
    try {
      meanwhile();
      m = in.next(q);
    } catch (...) {
      abandon();
      throw;
    }
    end(n);
    p = q;
    n = m;
  }
}

}  // namespace

void count_pieces(piece_reader& in, team* t, counts& mas, std::uint64_t& counted, const progress_fn& progress) {
  byte_counter counter(t);
  overlap(
      in, [&](const std::uint8_t* p, std::size_t n) { counter.begin(p, n); }, [] {},
      [&](std::size_t n) {
        counter.end(mas);
        counted += n;
        if (progress) progress(counted);
      },
      [&] { counter.abandon(); });
}

void encode_pieces(piece_reader& in, sink& out, const counts& mas, const code_table& codemas,
                   const std::vector<std::uint8_t>& head, std::uint64_t length, team* t, const progress_fn& progress) {
  encoder enc(mas, codemas, t);
  std::vector<std::uint8_t> packed(head.begin(), head.end());
  std::uint64_t seen = 0;
  overlap(
      in,
      [&](const std::uint8_t* p, std::size_t n) {
        seen += n;
        if (seen > length) throw input_changed();
        enc.encode_begin(p, n);
      },
      [&] {
        // The piece before, appended and written while the team encodes
        // this one.
        enc.append_held(packed);
        out.write(packed.data(), packed.size());
        packed.clear();
      },
      [&](std::size_t) {
        enc.encode_end(packed, true);
        if (progress) progress(seen);
      },
      [&] { enc.abandon(); });
  enc.append_held(packed);
  if (seen != length || enc.saw_uncoded()) throw input_changed();
  enc.finish(packed);
  out.write(packed.data(), packed.size());
}

}  // namespace huff
