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

// Codes up to this length go through the 64-bit accumulator in one piece:
// with at most 7 bits pending after a flush, 7 + 56 bits still fit.
constexpr std::uint32_t max_fast_len = 56;
// Four codes up to this length fit between two flushes.
constexpr std::size_t max_group_len = 14;
// Two pairs of codes up to this length together fit between two flushes.
constexpr std::uint32_t max_pair_len = 26;
constexpr std::uint32_t pair_escape = 32;
constexpr std::uint64_t single_uncoded = 0x80;
// The pair table pays for itself from calls of this many bytes on.
constexpr std::size_t pair_min = std::size_t{1} << 14;

// The bit budgets of the accumulator (at most 7 bits pending after a flush)
// and of the packed pair and single entries described at encoder::pairs_.
static_assert(7 + max_fast_len <= 64, "a code fits the accumulator in one piece");
static_assert(7 + 4 * max_group_len <= 64, "four codes fit between two flushes");
static_assert(7 + 2 * max_pair_len <= 64, "two pairs fit between two flushes");
static_assert(6 + max_pair_len <= 32 && max_pair_len < pair_escape && pair_escape == 32,
              "a pair entry: codes in bits 6-31, the escape in bit 5, the length in bits 0-4");
static_assert(8 + max_fast_len <= 64 && max_fast_len < single_uncoded / 2,
              "a single entry: the code in bits 8-63, no code in bit 7, the length in bits 0-5");

std::uint64_t pack(const char* code, std::size_t len) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) v |= static_cast<std::uint64_t>(code[i] == format::bit1) << (63 - i);
  return v;
}

}  // namespace

encoder::encoder(const counts& mas, const code_table& codemas, team* t) : team_(t) {
  int present = 0;
  for (std::size_t i = 0; i < table_size; ++i) {
    const std::string& c = codemas[i];
    table_[i] = {0, uncoded_flag};
    if (mas[i] == 0) continue;
    ++present;
    only_symbol_ = static_cast<std::uint8_t>(i);
    max_len_ = std::max(max_len_, static_cast<std::uint32_t>(c.size()));
    table_[i] = {c.size() <= max_fast_len ? pack(c.data(), c.size()) : 0,
                 static_cast<std::uint32_t>(c.size() & 0xff) | (c.size() > max_group_len ? wide_flag : 0)};
  }
  one_symbol_ = present == 1;
  if (max_len_ > max_fast_len) {
    long_codes_.resize(table_size);
    for (std::size_t i = 0; i < table_size; ++i) long_codes_[i] = codemas[i];
  }
}

void encoder::put(std::uint64_t lcode, std::uint32_t len, std::uint8_t*& out) {
  acc_ |= lcode >> n_;
  n_ += len;
  store_be64(out, acc_);
  out += n_ >> 3;
  acc_ <<= (n_ & ~7u);
  n_ &= 7;
}

void encoder::encode_fast(const std::uint8_t* p, std::size_t n, std::uint8_t*& out, bit_state& st) const {
  std::uint64_t acc = st.acc;
  std::uint32_t cnt = st.cnt;
  std::uint32_t flags = 0;
  std::uint8_t* o = out;
  auto one = [&](const entry& e) {
    acc |= e.lcode >> cnt;
    cnt += e.len & 0xff;
    store_be64(o, acc);
    o += cnt >> 3;
    acc <<= (cnt & ~7u);
    cnt &= 7;
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const entry e0 = table_[p[i]], e1 = table_[p[i + 1]], e2 = table_[p[i + 2]], e3 = table_[p[i + 3]];
    const std::uint32_t f = e0.len | e1.len | e2.len | e3.len;
    flags |= f;
    if ((f & wide_flag) != 0) [[unlikely]] {
      one(e0);
      one(e1);
      one(e2);
      one(e3);
      continue;
    }
    // The offsets of the four codes from cnt, summed apart from the chain
    // through cnt.
    const std::uint32_t l0 = e0.len & 0xff, l01 = l0 + (e1.len & 0xff), l012 = l01 + (e2.len & 0xff);
    const std::uint32_t total = l012 + (e3.len & 0xff);
    acc |= (e0.lcode >> cnt) | (e1.lcode >> (cnt + l0)) | (e2.lcode >> (cnt + l01)) | (e3.lcode >> (cnt + l012));
    cnt += total;
    store_be64(o, acc);
    o += cnt >> 3;
    acc <<= (cnt & ~7u);
    cnt &= 7;
  }
  for (; i < n; ++i) {
    flags |= table_[p[i]].len;
    one(table_[p[i]]);
  }
  st = {acc, cnt, st.flags | flags};
  out = o;
}

void encoder::make_pairs() {
  for (std::size_t a = 0; a < table_size; ++a) {
    const entry e = table_[a];
    const std::uint32_t len = e.len & 0xff;
    singles_[a] = (e.len & uncoded_flag) != 0 ? single_uncoded : (len == 0 ? 0 : e.lcode >> (64 - len)) << 8 | len;
  }
  pairs_ = uninitialized_array<std::uint32_t>(table_size * table_size);
  for (std::size_t a = 0; a < table_size; ++a) {
    const std::uint64_t sa = singles_[a];
    const std::uint32_t la = sa & 63;
    for (std::size_t b = 0; b < table_size; ++b) {
      const std::uint64_t sb = singles_[b];
      const std::uint32_t len = la + (sb & 63);
      std::uint32_t e = pair_escape;
      if (((sa | sb) & single_uncoded) == 0 && len <= max_pair_len)
        e = static_cast<std::uint32_t>(((sa >> 8) << (sb & 63) | sb >> 8) << 6) | len;
      pairs_[b * table_size + a] = e;
    }
  }
}

// Two pairs of codes per flush, eight bytes per round. The pending bits are
// kept at the bottom of the accumulator here, last bit lowest, so that a code
// goes in with a shift and an or and nothing needs clearing. A round with a
// pair that does not fit, or with a byte without a code, goes one code at a
// time, which also records the byte.
void encoder::encode_pairs(const std::uint8_t* p, std::size_t n, std::uint8_t*& out, bit_state& st) const {
  const std::uint32_t* const pt = pairs_.get();
  std::uint32_t cnt = st.cnt;
  std::uint64_t acc = cnt == 0 ? 0 : st.acc >> (64 - cnt);
  std::uint64_t seen = 0;
  std::uint8_t* o = out;
  auto one = [&](std::uint8_t c) {
    const std::uint64_t e = singles_[c];
    const auto len = static_cast<std::uint32_t>(e & 63);
    seen |= e;
    acc = (acc << len) | e >> 8;
    cnt += len;
    store_be64(o, acc << (63 - cnt) << 1);
    o += cnt >> 3;
    cnt &= 7;
  };
  auto two = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t la = a & 31, lb = b & 31;
    acc = (acc << (la + lb)) | (std::uint64_t{a >> 6} << lb) | (b >> 6);
    cnt += la + lb;
    store_be64(o, acc << (64 - cnt));
    o += cnt >> 3;
    cnt &= 7;
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = load_le64(p + i);
    const std::uint32_t e0 = pt[w & 0xffff], e1 = pt[(w >> 16) & 0xffff], e2 = pt[(w >> 32) & 0xffff], e3 = pt[w >> 48];
    if (((e0 | e1 | e2 | e3) & pair_escape) != 0) [[unlikely]] {
      for (std::size_t k = 0; k < 8; ++k) one(p[i + k]);
      continue;
    }
    two(e0, e1);
    two(e2, e3);
  }
  for (; i < n; ++i) one(p[i]);
  st = {cnt == 0 ? 0 : acc << (64 - cnt), cnt, st.flags | ((seen & single_uncoded) != 0 ? uncoded_flag : 0)};
  out = o;
}

void encoder::encode_any(const std::uint8_t* p, std::size_t n, std::uint8_t*& out, bit_state& st) const {
  if (pairs_) {
    encode_pairs(p, n, out, st);
  } else {
    encode_fast(p, n, out, st);
  }
}

void encoder::encode_long(const std::uint8_t* p, std::size_t n, std::uint8_t*& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& c = long_codes_[p[i]];
    if (table_[p[i]].len & uncoded_flag) {
      uncoded_ = 1;
      continue;
    }
    for (std::size_t at = 0; at < c.size(); at += 32) {
      const std::size_t len = std::min<std::size_t>(32, c.size() - at);
      put(pack(c.data() + at, len), static_cast<std::uint32_t>(len), out);
    }
  }
}

std::size_t encoder::room_for(std::uint64_t n) const { return fit_size(n * max_len_ / 8 + 16); }

std::size_t encoder::max_call() const {
  if (max_len_ == 0) return std::numeric_limits<std::size_t>::max();
  const std::uint64_t most = (max_room - 16) * 8 / max_len_ / unit_bytes * unit_bytes;
  return static_cast<std::size_t>(std::max<std::uint64_t>(most, unit_bytes));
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
  const std::size_t need = fit_size(std::uint64_t{units} * room_for(unit_bytes));
  if (need > scratch_size_) {
    scratch_ = uninitialized_array<std::uint8_t>(need);
    scratch_size_ = need;
  }
  unit_end_.resize(units);
  unit_tail_.resize(units);
  shared_ = true;
  team_->start(job_, units);
}

void encoder::job::operator()(std::size_t u, unsigned /*slot*/) const {
  const std::size_t at = u * unit_bytes;
  std::uint8_t* o = self->scratch_.get() + u * self->room_for(unit_bytes);
  bit_state st{};
  self->encode_any(self->p_ + at, std::min(unit_bytes, self->in_ - at), o, st);
  self->unit_end_[u] = o;
  self->unit_tail_[u] = st;
}

void encoder::abandon() noexcept {
  if (std::exchange(shared_, false)) team_->finish_quietly();
}

void encoder::append_shifted(const std::uint8_t* src, std::size_t n, const bit_state& tail,
                             std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.insert(out.end(), src, src + n);
  const std::uint32_t r = n_;
  std::uint64_t carry = acc_;  // r bits, first in the top bit
  if (r != 0) {
    std::uint8_t* d = out.data() + at;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t x = load_be64(d + i);
      store_be64(d + i, carry | x >> r);
      carry = x << (64 - r);
    }
    for (; i < n; ++i) {
      const std::uint8_t x = d[i];
      d[i] = static_cast<std::uint8_t>(carry >> 56 | x >> r);
      carry = std::uint64_t{x} << (64 - r);
    }
  }
  written_ += n;
  // The bits pending before and after: at most 14.
  std::uint64_t pending = carry | tail.acc >> r;
  std::uint32_t bits = r + tail.cnt;
  if (bits >= 8) {
    out.push_back(static_cast<std::uint8_t>(pending >> 56));
    ++written_;
    pending <<= 8;
    bits -= 8;
  }
  acc_ = pending;
  n_ = bits;
  uncoded_ |= tail.flags & uncoded_flag;
}

void encoder::encode_end(std::vector<std::uint8_t>& out) {
  const std::uint8_t* const p = p_;
  const std::size_t n = in_;
  if (one_symbol_) {
    // The only code is empty: nothing to write, only check the input.
    std::uint32_t other = 0;
    for (std::size_t i = 0; i < n; ++i) other |= p[i] != only_symbol_;
    uncoded_ |= other;
    return;
  }
  if (shared_) {
    shared_ = false;
    team_->finish();
    for (std::size_t u = 0; u < unit_end_.size(); ++u) {
      const std::uint8_t* start = scratch_.get() + u * room_for(unit_bytes);
      append_shifted(start, static_cast<std::size_t>(unit_end_[u] - start), unit_tail_[u], out);
    }
    return;
  }
  const std::size_t need = room_for(n);
  if (need > scratch_size_) {
    scratch_ = uninitialized_array<std::uint8_t>(need);
    scratch_size_ = need;
  }
  std::uint8_t* const start = scratch_.get();
  std::uint8_t* o = start;
  if (max_len_ > max_fast_len) {
    encode_long(p, n, o);
    written_ += static_cast<std::uint64_t>(o - start);
    out.insert(out.end(), start, o);
    return;
  }
  bit_state st{acc_, n_, 0};
  encode_any(p, n, o, st);
  out.insert(out.end(), start, o);
  written_ += static_cast<std::uint64_t>(o - start);
  acc_ = st.acc;
  n_ = st.cnt;
  uncoded_ |= st.flags & uncoded_flag;
}

void encoder::finish(std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(acc_ >> 56));
  acc_ = 0;
  n_ = 0;
}

}  // namespace huff
