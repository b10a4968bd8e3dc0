// SPDX-License-Identifier: MIT
#include "compress.h"

#include <algorithm>
#include <bit>
#include <cassert>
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

// Adds the bytes of [p, p + n) into four tables, a byte in turn to each, so
// that runs of one byte value do not wait on one counter. Byte loads:
// cheaper here than shifting bytes out of wider loads.
template <class T>
void count_into(const std::uint8_t* p, std::size_t n, T (&c)[4][table_size]) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::size_t k = 0; k < 16; k += 4) {
      ++c[0][p[i + k]];
      ++c[1][p[i + k + 1]];
      ++c[2][p[i + k + 2]];
      ++c[3][p[i + k + 3]];
    }
  }
  for (; i < n; ++i) ++c[0][p[i]];
}

// Inputs this large are counted by pairs of bytes.
constexpr std::size_t pair_count_min = std::size_t{1} << 18;

// The entries of a table of 32-bit counts of pairs of bytes.
constexpr std::size_t pair_entries = table_size * table_size;

// Adds the byte counts of [p, p + n) through t, a table of 32-bit counts of
// pairs of bytes that add_up_pairs() later adds into mas; what the table
// does not take goes to mas at once. One increment for two bytes: half the
// stores of counting bytes, which set the pace. A pair's count goes to both
// its bytes when the table is added up, a cost that the stores saved
// outweigh from pair_count_min bytes on. Sixteen bytes of one value are
// counted apart, 16 at a time: in a run of one byte value each increment
// of its pair would wait for the one before. An entry grows by at most
// n / 2.
void add_pairs(const std::uint8_t* p, std::size_t n, std::uint32_t* t, counts& mas) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const std::uint64_t a = load_le64(p + i), b = load_le64(p + i + 8);
    if (a == b && std::rotl(a, 8) == a) [[unlikely]] {
      mas[a & 0xff] += 16;
      continue;
    }
    ++t[a & 0xffff];
    ++t[(a >> 16) & 0xffff];
    ++t[(a >> 32) & 0xffff];
    ++t[a >> 48];
    ++t[b & 0xffff];
    ++t[(b >> 16) & 0xffff];
    ++t[(b >> 32) & 0xffff];
    ++t[b >> 48];
  }
  for (; i < n; ++i) ++mas[p[i]];
}

// Adds the pairs counted in t to mas and clears t.
void add_up_pairs(std::uint32_t* t, counts& mas) {
  // Entry x * 256 + y counts the pairs of a first byte y and a second byte
  // x: a row adds up the pairs that end in x, a column those that start
  // with y, and each byte of a pair is in one of the two.
  std::uint64_t rows[table_size], columns[table_size] = {};
  for (std::size_t x = 0; x < table_size; ++x) {
    const std::uint32_t* const row = t + x * table_size;
    std::uint64_t sum = 0;
    for (std::size_t y = 0; y < table_size; ++y) {
      sum += row[y];
      columns[y] += row[y];
    }
    rows[x] = sum;
  }
  for (std::size_t v = 0; v < table_size; ++v) mas[v] += rows[v] + columns[v];
  std::memset(t, 0, pair_entries * sizeof *t);
}

// A table of pairs, cleared; null where there is no room for one.
std::unique_ptr<std::uint32_t[]> new_pair_table() {
  return std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[pair_entries]());
}

// Adds the bytes of [p, p + n) to mas a byte at a time, through 32-bit
// tables (n < 2^32).
void count_by_bytes(const std::uint8_t* p, std::size_t n, counts& mas) {
  std::uint32_t c[4][table_size];
  std::memset(c, 0, sizeof c);
  count_into(p, n, c);
  for (std::size_t v = 0; v < table_size; ++v) mas[v] += std::uint64_t{c[0][v]} + c[1][v] + c[2][v] + c[3][v];
}

std::size_t unit_count(std::size_t n) { return (n + unit_bytes - 1) / unit_bytes; }

// The counts of a unit, through 16-bit tables: a unit holds fewer bytes than
// they can count.
void count_unit(const std::uint8_t* p, std::size_t n, unit_counts& out) {
  std::uint16_t c[4][table_size];
  std::memset(c, 0, sizeof c);
  count_into(p, n, c);
  for (std::size_t v = 0; v < table_size; ++v)
    out[v] = static_cast<std::uint16_t>(c[0][v] + c[1][v] + c[2][v] + c[3][v]);
}

}  // namespace

void count_bytes(const std::uint8_t* p, std::size_t n, counts& mas) {
  // By pairs where that pays and there is room for the table, else a byte
  // at a time; in blocks whose counts fit 32 bits either way.
  constexpr std::size_t block = std::size_t{1} << 30;
  const std::unique_ptr<std::uint32_t[]> pairs = n >= pair_count_min ? new_pair_table() : nullptr;
  while (n > 0) {
    const std::size_t m = std::min(n, block);
    if (pairs) {
      add_pairs(p, m, pairs.get(), mas);
      add_up_pairs(pairs.get(), mas);
    } else {
      count_by_bytes(p, m, mas);
    }
    p += m;
    n -= m;
  }
}

struct byte_counter::tally {
  counts bytes{};
  std::unique_ptr<std::uint32_t[]> pairs;  // made on first need
  std::uint64_t in_pairs = 0;              // bytes in pairs since cleared
  bool no_room = false;                    // for pairs
};

byte_counter::byte_counter(team* t) : team_(t) {}
byte_counter::~byte_counter() = default;

void byte_counter::job::operator()(std::size_t u, unsigned slot) const {
  const std::size_t at = u * unit_bytes;
  const std::uint8_t* const p = of->p + at;
  const std::size_t n = std::min(unit_bytes, of->n - at);
  if (of->units != nullptr) {
    count_unit(p, n, of->units[u]);
    return;
  }
  tally& t = of->tallies[slot];
  if (of->pairs && slot < pair_slots && !t.no_room) {
    if (!t.pairs) {
      t.pairs = new_pair_table();
      t.no_room = !t.pairs;
    }
    if (t.pairs) {
      add_pairs(p, n, t.pairs.get(), t.bytes);
      // An entry grows by at most half the bytes: it stays below 2^32.
      if ((t.in_pairs += n) >= std::uint64_t{1} << 32) {
        add_up_pairs(t.pairs.get(), t.bytes);
        t.in_pairs = 0;
      }
      return;
    }
  }
  count_by_bytes(p, n, t.bytes);
}

void byte_counter::begin(const std::uint8_t* p, std::size_t n, unit_counts* keep) {
  piece& pc = pieces_[begun_ % max_pieces];
  pc.p = p;
  pc.n = n;
  pc.units = keep;
  pc.shared = team_ != nullptr && team_->parallel() && n >= parallel_min;
  seen_ += n;
  pc.pairs = seen_ >= (pc.shared ? shared_pairs_min : pair_count_min);
  // A tally for each thread that may run at once: the threads asked for may
  // be far more than ever start.
  if (tallies_.empty()) tallies_.resize(team_ != nullptr ? team_->awake_at_once() : 1);
  pc.tallies = tallies_.data();
  if (pc.shared) pc.id = team_->start(pc.work, unit_count(n));
  ++begun_;
}

void byte_counter::end(counts& mas, bool more) {
  assert(ended_ != begun_ && (more || ended_ + 1 == begun_));
  piece& pc = pieces_[ended_++ % max_pieces];
  const std::size_t units = unit_count(pc.n);
  if (pc.shared) {
    pc.shared = false;
    team_->finish(pc.id);
  } else {
    for (std::size_t u = 0; u < units; ++u) pc.work(u, 0);
  }
  if (pc.units != nullptr)
    for (std::size_t u = 0; u < units; ++u)
      for (std::size_t v = 0; v < table_size; ++v) mas[v] += pc.units[u][v];
  if (!more) add_up_tallies(mas);
}

void byte_counter::add_up_tallies(counts& mas) {
  for (tally& t : tallies_) {
    if (t.in_pairs > 0) add_up_pairs(t.pairs.get(), t.bytes);
    t.in_pairs = 0;
    for (std::size_t v = 0; v < table_size; ++v) mas[v] += t.bytes[v];
    t.bytes = {};
  }
}

void byte_counter::abandon() noexcept {
  for (; ended_ != begun_; ++ended_) {
    piece& pc = pieces_[ended_ % max_pieces];
    if (std::exchange(pc.shared, false)) team_->finish_quietly(pc.id);
  }
  counts dropped{};
  add_up_tallies(dropped);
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
// Pairs of codes up to this length go through the pair table; four of them
// fit between two flushes when they take no more than 56 bits together, and
// two always do.
constexpr std::uint32_t max_pair_len = 22;
// The pair loop's batches of rounds: their input bytes, the share of slow
// rounds (that take two flushes or more) over which the next batch takes a
// pair less a round, and the most batches it waits before a pair more.
constexpr std::size_t batch_bytes = 4096;
constexpr std::size_t slow_share = 16;
constexpr std::size_t max_backoff = 64;
// The pair table pays for itself from calls of this many bytes on.
constexpr std::size_t pair_min = std::size_t{1} << 14;

static_assert(max_fast_len <= bit_writer::max_between_flushes, "a code fits between two flushes");
static_assert(4 * max_group_len <= bit_writer::max_between_flushes, "four codes fit between two flushes");
static_assert(2 * max_pair_len <= bit_writer::max_between_flushes, "two pairs fit between two flushes");
static_assert(2 * max_pair_len < 64, "the sum of two pair entries holds their length in bits 0-5");
static_assert(pair_min <= parallel_min, "a shared piece goes through the pair table");

// Bytes w.out may move on before it reaches limit.
std::size_t room_before(const bit_writer& w, const std::uint8_t* limit) {
  return w.out < limit ? static_cast<std::size_t>(limit - w.out) : 0;
}

// The code of len <= 64 characters as a number, its last bit in bit 0.
std::uint64_t pack(const char* code, std::size_t len) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) v = v << 1 | static_cast<std::uint64_t>(code[i] == format::bit1);
  return v;
}

}  // namespace

encoder::encoder(const counts& mas, const code_table& codemas, team* t, std::optional<cpu_variant> v)
    : team_(t),
      variant_(!v ? cpu_variant_for(total_length(mas)) : cpu_runs(*v) ? *v : cpu_variant::portable) {
  static_assert(max_fast_len <= length_mask && length_mask < uncoded_flag && uncoded_flag < wide_flag,
                "an entry's info: the length in bits 0-7, then the flags");
  static_assert(max_pair_len + pair_entry::code_shift <= 32 && max_pair_len <= pair_entry::length_mask &&
                    pair_entry::escape > pair_entry::length_mask &&
                    4 * (pair_entry::escape + max_pair_len) <= pair_entry::sum_mask &&
                    pair_entry::escape > bit_writer::max_between_flushes,
                "a pair entry: the codes from bit 10, the escape in bit 7, the length in bits 0-5; four add up "
                "without a carry out of bits 0-9, and one escape makes the sum too long for a flush");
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
    lengths_[i] = static_cast<std::uint8_t>(c.size());
    table_[i] = {c.size() <= max_fast_len ? pack(c.data(), c.size()) : 0,
                 static_cast<std::uint32_t>(c.size() & length_mask) | (c.size() > max_group_len ? wide_flag : 0)};
  }
  one_symbol_ = present == 1;
  if (max_len_ > max_fast_len) {
    long_codes_.resize(table_size);
    for (std::size_t i = 0; i < table_size; ++i) long_codes_[i] = codemas[i];
  }
}

encoder::run encoder::encode_fast(const std::uint8_t* p, std::size_t n, bit_writer& writer,
                                  const std::uint8_t* limit) const {
  bit_writer w = writer;
  std::uint32_t flags = 0;
  auto one = [&](const entry& e) {
    w.add(e.code, e.length());
    w.flush();
  };
  // Rounds in batches that cannot take w.out past limit.
  const std::size_t most = 4 * max_len_ / 8 + 1;
  std::size_t i = 0;
  for (std::size_t rounds; (rounds = std::min((n - i) / 4, room_before(w, limit) / most)) > 0;) {
    for (const std::size_t stop = i + rounds * 4; i < stop; i += 4) {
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
  }
  writer = w;
  return {i, flags};
}

void encoder::make_pairs() {
  for (std::size_t a = 0; a < table_size; ++a) singles_[a] = single_entry::make(table_[a]);
  // The codes that can be half of a pair; the others too long for any
  // (absent byte values among them).
  constexpr std::uint32_t too_long = 2 * max_pair_len + 1;
  std::uint32_t code[table_size], len[table_size];
  for (std::size_t a = 0; a < table_size; ++a) {
    const entry e = table_[a];
    const bool fits = (e.info & uncoded_flag) == 0 && e.length() <= max_pair_len;
    code[a] = fits ? static_cast<std::uint32_t>(e.code) : 0;
    len[a] = fits ? e.length() : too_long;
  }
  pairs_ = uninitialized_array<std::uint32_t>(table_size * table_size);
  // A row per second byte b, the entries of the first bytes a in turn.
  for (std::size_t b = 0; b < table_size; ++b) {
    std::uint32_t* const row = pairs_.get() + b * table_size;
    // Codes take a bit at least (the empty code of a one-symbol input has
    // no pairs), so a second code of max_pair_len bits or more is in no
    // pair, and the shifts below stay under 32.
    const std::uint32_t lb = len[b];
    if (lb >= max_pair_len) {
      std::fill_n(row, table_size, pair_entry::escape);
      continue;
    }
    const std::uint32_t shift = lb + pair_entry::code_shift;
    const std::uint32_t low = code[b] << pair_entry::code_shift;
    for (std::size_t a = 0; a < table_size; ++a) {
      const std::uint32_t l = len[a] + lb;
      row[a] = l <= max_pair_len ? (code[a] << shift | low) + l : pair_entry::escape;
    }
  }
}

// The pair loop, compiled a second time for x86-64 processors with BMI1,
// BMI2 and MOVBE (shifts by a register without flags, byte-reversing
// stores), chosen by the encoder's variant.
struct pair_loops {
  // Rounds of 2 * Pairs bytes, one flush a round where their codes fit, from
  // q to end (whole rounds); returns the slow rounds, those that take more
  // than one flush.
  template <int Pairs>
  [[gnu::always_inline]] static inline std::size_t rounds(const encoder& e, const std::uint8_t* q,
                                                          const std::uint8_t* end, bit_writer& w, std::uint64_t& seen) {
    using pair_entry = encoder::pair_entry;
    using single_entry = encoder::single_entry;
    static_assert(Pairs >= 2 && Pairs <= 4);
    const std::uint32_t* const pt = e.pairs_.get();
    std::size_t slow = 0;
    for (; q != end; q += 2 * Pairs) {
      const std::uint32_t e0 = pt[load_le16(q)], e1 = pt[load_le16(q + 2)];
      const std::uint32_t e2 = Pairs > 2 ? pt[load_le16(q + 4)] : 0, e3 = Pairs > 3 ? pt[load_le16(q + 6)] : 0;
      const std::uint32_t s01 = e0 + e1, s23 = e2 + e3;
      const std::uint32_t len = (s01 + s23) & pair_entry::sum_mask;
      if (len > bit_writer::max_between_flushes) [[unlikely]] {
        ++slow;
        if (((e0 | e1 | e2 | e3) & pair_entry::escape) != 0) {
          for (std::size_t k = 0; k < 2 * Pairs; ++k) {
            const std::uint64_t c = e.singles_[q[k]];
            seen |= c;
            w.add(single_entry::code(c), single_entry::length(c));
            w.flush();
          }
        } else {
          w.add(pair_entry::join(e0, e1), pair_entry::length(s01));
          w.flush();
          w.add(pair_entry::join(e2, e3), pair_entry::length(s23));
          w.flush();
        }
        continue;
      }
      w.add(pair_entry::join(e0, e1) << pair_entry::length(s23) | pair_entry::join(e2, e3), len);
      w.flush();
    }
    return slow;
  }

  // Rounds of four pairs of codes (eight bytes) per flush where they fit,
  // as they do for most inputs; where a batch of rounds finds that more
  // than one in slow_share do not, so many that the branch costs more than
  // the pairs save, the next batches take three pairs a round, or two,
  // which always fit, and step up again after a wait that doubles with each
  // step back down.
  [[gnu::always_inline]] static inline encoder::run run(const encoder& e, const std::uint8_t* p, std::size_t n,
                                                        bit_writer& writer, const std::uint8_t* limit) {
    bit_writer w = writer;
    std::uint64_t seen = 0;
    int pairs = 4;
    std::size_t wait = 0, backoff = 1;
    // Rounds in batches that cannot take w.out past limit.
    const std::size_t most = e.max_len_ + 1;
    std::size_t i = 0;
    for (;;) {
      const std::size_t step = 2 * static_cast<std::size_t>(pairs);
      const std::size_t count = std::min({(n - i) / step, room_before(w, limit) / most, batch_bytes / step});
      if (count == 0) break;
      const std::uint8_t* const q = p + i;
      const std::uint8_t* const end = q + count * step;
      const std::size_t slow = pairs == 4   ? rounds<4>(e, q, end, w, seen)
                               : pairs == 3 ? rounds<3>(e, q, end, w, seen)
                                            : rounds<2>(e, q, end, w, seen);
      i += count * step;
      if (slow * slow_share > count) {
        if (pairs > 2) {
          --pairs;
          wait = backoff;
          backoff = std::min(2 * backoff, max_backoff);
        }
      } else if (pairs < 4 && --wait == 0) {
        ++pairs;
        wait = backoff;
      }
    }
    writer = w;
    return {i, (seen & encoder::single_entry::uncoded) != 0 ? encoder::uncoded_flag : 0};
  }

  static encoder::run run_portable(const encoder& e, const std::uint8_t* p, std::size_t n, bit_writer& w,
                                   const std::uint8_t* limit) {
    return run(e, p, n, w, limit);
  }
#if HUFF_DISPATCH_X86
  __attribute__((target("bmi,bmi2,movbe"))) static encoder::run run_bmi2(const encoder& e, const std::uint8_t* p,
                                                                         std::size_t n, bit_writer& w,
                                                                         const std::uint8_t* limit) {
    return run(e, p, n, w, limit);
  }
#endif
};

encoder::run encoder::encode_pairs(const std::uint8_t* p, std::size_t n, bit_writer& w,
                                   const std::uint8_t* limit) const {
#if HUFF_DISPATCH_X86
  if (variant_ == cpu_variant::bmi2) return pair_loops::run_bmi2(*this, p, n, w, limit);
#endif
  return pair_loops::run_portable(*this, p, n, w, limit);
}

encoder::run encoder::encode_rounds(const std::uint8_t* p, std::size_t n, bit_writer& w,
                                    const std::uint8_t* limit) const {
  return pairs_ ? encode_pairs(p, n, w, limit) : encode_fast(p, n, w, limit);
}

encoder::run encoder::encode_ones(const std::uint8_t* p, std::size_t n, bit_writer& writer,
                                  const std::uint8_t* limit) const {
  bit_writer w = writer;
  std::uint32_t flags = 0;
  std::size_t i = 0;
  for (; i < n && w.out < limit; ++i) {
    const entry e = table_[p[i]];
    flags |= e.info;
    w.add(e.code, e.length());
    w.flush();
  }
  writer = w;
  return {i, flags};
}

std::uint32_t encoder::encode_long(const std::uint8_t* p, std::size_t n, bit_writer& writer) const {
  // A code at a time, in pieces of up to 32 bits.
  constexpr std::size_t bits_a_time = 32;
  static_assert(bits_a_time <= bit_writer::max_between_flushes);
  bit_writer w = writer;
  std::uint32_t flags = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& c = long_codes_[p[i]];
    flags |= table_[p[i]].info;
    if ((table_[p[i]].info & uncoded_flag) != 0) continue;
    for (std::size_t at = 0; at < c.size(); at += bits_a_time) {
      const std::size_t len = std::min(bits_a_time, c.size() - at);
      w.add(pack(c.data() + at, len), static_cast<std::uint32_t>(len));
      w.flush();
    }
  }
  writer = w;
  return flags;
}

std::uint64_t encoder::length_of(const unit_counts& c) const {
  std::uint64_t bits = 0;
  for (std::size_t v = 0; v < table_size; ++v) bits += std::uint64_t{c[v]} * lengths_[v];
  return bits;
}

std::size_t encoder::room_for(std::uint64_t n) const { return fit_size(n * max_len_ / 8 + 16); }

std::size_t encoder::max_call() const {
  if (max_len_ == 0) return std::numeric_limits<std::size_t>::max();
  const std::uint64_t most = (max_room - 16) * 8 / max_len_ / unit_bytes * unit_bytes;
  return static_cast<std::size_t>(std::max<std::uint64_t>(most, unit_bytes));
}

std::uint8_t* encoder::room(piece& pc, std::size_t need) {
  if (need > pc.size) {
    pc.bytes = uninitialized_array<std::uint8_t>(need);
    pc.size = need;
  }
  pc.base = pc.bytes.get();
  pc.base_size = pc.size;
  return pc.base;
}

bool encoder::in_destination(piece& pc, std::uint64_t at) const {
  if (dest_ == nullptr || max_len_ > max_fast_len) return false;
  const std::uint64_t skip = at - dest_from_;
  if (skip > dest_size_) throw input_changed();
  pc.base = dest_ + skip;
  pc.base_size = dest_size_ - static_cast<std::size_t>(skip);
  return true;
}

void encoder::write_to(std::uint8_t* p, std::size_t n) {
  dest_ = p;
  dest_size_ = n;
  dest_from_ = written_;
}

void encoder::encode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out) {
  const std::size_t most = max_call();
  do {
    const std::size_t m = std::min(n, most);
    begin(p, m);
    const std::span<const std::uint8_t> b = end();
    out.insert(out.end(), b.begin(), b.end());
    p += m;
    n -= m;
  } while (n > 0);
}

namespace {

// A unit's last codes go through a buffer of this size on the stack: those
// after the rounds, less than a round's bytes and the 8 of a store where the
// unit's bits are as its counts say, with room for the last code's store.
constexpr std::size_t tail_room = 128;
static_assert(tail_room >= max_fast_len + 1 + 8 + 16, "a tail that fits its place fits the buffer");

}  // namespace

void encoder::begin(const std::uint8_t* p, std::size_t n, const unit_counts* kept) {
  piece& pc = pieces_[begun_ % max_pieces];
  pc.p = p;
  pc.n = n;
  pc.way = how::here;
  if (!one_symbol_ && max_len_ <= max_fast_len) {
    if (!pairs_ && n >= pair_min) make_pairs();
    if (team_ != nullptr && team_->parallel() && n >= parallel_min)
      pc.way = phase_known_ && kept != nullptr ? how::placed : how::apart;
  }
  const std::size_t units = unit_count(n);
  switch (pc.way) {
    case how::here:
      phase_known_ = false;
      break;
    case how::placed:
      // Where each unit's bits go: its length from the counts kept, added
      // to where the unit before ends.
      pc.bounds.resize(units + 1);
      pc.ends.resize(units);
      for (std::size_t u = 0; u < units; ++u) pc.bounds[u + 1] = length_of(kept[u]);
      add_up(pc, phase_, phase_byte_);
      pc.id = team_->start(pc.encode_placed, units);
      pc.running = true;
      phase_ = static_cast<std::uint32_t>(pc.bounds.back() & 7);
      phase_byte_ += pc.bounds.back() / 8;
      break;
    case how::apart: {
      pc.bounds.resize(units + 1);
      pc.ends.resize(units);
      const std::size_t need = fit_size(std::uint64_t{units} * room_for(unit_bytes));
      if (need > pc.scratch_size) {
        pc.scratch = uninitialized_array<std::uint8_t>(need);
        pc.scratch_size = need;
      }
      pc.id = team_->start(pc.encode_apart, units);
      pc.running = true;
      phase_known_ = false;
      break;
    }
  }
  ++begun_;
}

void encoder::add_up(piece& pc, std::uint32_t phase, std::uint64_t at) {
  pc.bounds[0] = phase;
  for (std::size_t u = 1; u < pc.bounds.size(); ++u) pc.bounds[u] += pc.bounds[u - 1];
  // In the destination, the piece's whole bytes must fit; each unit's
  // stores stay inside its place.
  if (in_destination(pc, at)) {
    if (pc.bounds.back() / 8 > pc.base_size) throw input_changed();
    return;
  }
  // As much room as any piece of n bytes may take, not only this one's
  // bits, as encode_here() takes: the next pieces fit in it, where growing
  // it a little for each would put their bytes on fresh pages every time.
  // Only the bytes written are touched.
  room(pc, std::max(fit_size(pc.bounds.back() / 8 + 16), room_for(pc.n) + 1));
}

void encoder::encode_unit(piece& pc, std::size_t u) const {
  const std::size_t at = u * unit_bytes;
  const std::uint8_t* const p = pc.p + at;
  const std::size_t n = std::min(unit_bytes, pc.n - at);
  const std::uint64_t first_bit = pc.bounds[u], end_bit = pc.bounds[u + 1];
  // The unit's place: the bytes from the one its first bit is in to the one
  // its bits end in, which it does not write.
  std::uint8_t* const place = pc.base + first_bit / 8;
  const auto place_size = static_cast<std::size_t>(end_bit / 8 - first_bit / 8);
  bit_writer w{0, static_cast<std::uint32_t>(first_bit & 7), place};
  // Rounds straight into the place while their 8-byte stores stay inside
  // it...
  const run r = encode_rounds(p, n, w, place + (place_size > 8 ? place_size - 8 : 0));
  // ... and the codes after them through the stack, copied into the rest
  // of the place.
  std::uint8_t tail[tail_room];
  std::uint8_t* const to = w.out;
  w.out = tail;
  const run t = encode_ones(p + r.done, n - r.done, w, tail + tail_room - 16);
  const auto whole = static_cast<std::size_t>(w.out - tail);
  const auto left = static_cast<std::size_t>(place + place_size - to);
  std::memcpy(to, tail, std::min(whole, left));
  const bool fits = r.done + t.done == n && whole == left && w.count == (end_bit & 7);
  pc.ends[u] = {static_cast<std::uint8_t>(w.pending() << (8 - w.count)), fits, r.flags | t.flags};
}

void encoder::encode_unit_apart(piece& pc, std::size_t u) const {
  const std::size_t at = u * unit_bytes;
  const std::size_t n = std::min(unit_bytes, pc.n - at);
  // Room for the most the codes can take: the limit is never reached.
  const std::size_t most = room_for(unit_bytes);
  std::uint8_t* const start = pc.scratch.get() + u * most;
  bit_writer w{0, 0, start};
  const run r = encode_rounds(pc.p + at, n, w, start + most);
  const run t = encode_ones(pc.p + at + r.done, n - r.done, w, start + most);
  pc.bounds[u + 1] = static_cast<std::uint64_t>(w.out - start) * 8 + w.count;
  pc.ends[u] = {static_cast<std::uint8_t>(w.pending() << (8 - w.count)), true, r.flags | t.flags};
}

void encoder::place_unit(piece& pc, std::size_t u) const {
  const std::uint8_t* const from = pc.scratch.get() + u * room_for(unit_bytes);
  const std::uint64_t first_bit = pc.bounds[u], end_bit = pc.bounds[u + 1];
  const std::uint64_t bits = end_bit - first_bit;
  std::uint8_t* const place = pc.base + first_bit / 8;
  const auto place_size = static_cast<std::size_t>(end_bit / 8 - first_bit / 8);
  bit_writer w{0, static_cast<std::uint32_t>(first_bit & 7), place};
  // Whole words of 8 bytes straight into the place (they end inside it, as
  // the unit's whole bytes do), the rest through the stack.
  const auto whole = static_cast<std::size_t>(bits / 8);
  const std::size_t direct = whole / 8 * 8;
  w.add_bytes(from, direct);
  std::uint8_t tail[tail_room];
  std::uint8_t* const to = w.out;
  w.out = tail;
  w.add_bytes(from + direct, whole - direct);
  const auto rest = static_cast<std::uint32_t>(bits & 7);
  w.add(static_cast<std::uint64_t>(pc.ends[u].last >> (8 - rest)), rest);
  w.flush();
  std::memcpy(to, tail, static_cast<std::size_t>(place + place_size - to));
  pc.ends[u].last = static_cast<std::uint8_t>(w.pending() << (8 - w.count));
}

void encoder::encode_here(piece& pc) {
  pc.bounds.assign(2, carry_count_);
  pc.ends.resize(1);
  if (one_symbol_) {
    // The only code is empty: nothing to write, only check the input.
    std::uint32_t other = 0;
    for (std::size_t i = 0; i < pc.n; ++i) other |= pc.p[i] != only_symbol_;
    pc.ends[0] = {0, true, other != 0 ? uncoded_flag : 0};
    return;
  }
  if (in_destination(pc, written_)) {
    encode_here_in_place(pc);
    return;
  }
  std::uint8_t* const start = room(pc, room_for(pc.n));
  bit_writer w{0, carry_count_, start};
  std::uint32_t flags = 0;
  if (max_len_ > max_fast_len) {
    flags = encode_long(pc.p, pc.n, w);
  } else {
    // The room is the most the codes can take: the limit is never reached.
    const std::uint8_t* const limit = start + pc.size;
    const run r = encode_rounds(pc.p, pc.n, w, limit);
    flags = r.flags | encode_ones(pc.p + r.done, pc.n - r.done, w, limit).flags;
  }
  pc.bounds[1] = static_cast<std::uint64_t>(w.out - start) * 8 + w.count;
  pc.ends[0] = {static_cast<std::uint8_t>(w.pending() << (8 - w.count)), true, flags};
}

void encoder::encode_here_in_place(piece& pc) {
  std::uint8_t* const start = pc.base;
  const std::size_t size = pc.base_size;
  bit_writer w{0, carry_count_, start};
  // Rounds and codes while their 8-byte stores stay inside the
  // destination...
  const std::uint8_t* const limit = start + (size > 8 ? size - 8 : 0);
  const run r = encode_rounds(pc.p, pc.n, w, limit);
  const run o = encode_ones(pc.p + r.done, pc.n - r.done, w, limit);
  std::size_t done = r.done + o.done;
  std::uint32_t flags = r.flags | o.flags;
  if (done < pc.n) {
    // ... and the last codes, which take less than 8 bytes and the pending
    // bits where the input is the one counted, through the stack.
    std::uint8_t tail[tail_room];
    std::uint8_t* const to = w.out;
    w.out = tail;
    const run t = encode_ones(pc.p + done, pc.n - done, w, tail + tail_room - 16);
    const auto whole = static_cast<std::size_t>(w.out - tail);
    const auto left = static_cast<std::size_t>(start + size - to);
    if (done + t.done != pc.n || whole > left) throw input_changed();
    std::memcpy(to, tail, whole);
    w.out = to + whole;
    done += t.done;
    flags |= t.flags;
  }
  pc.bounds[1] = static_cast<std::uint64_t>(w.out - start) * 8 + w.count;
  pc.ends[0] = {static_cast<std::uint8_t>(w.pending() << (8 - w.count)), true, flags};
}

std::span<const std::uint8_t> encoder::end() {
  piece& pc = pieces_[ended_++ % max_pieces];
  if (std::exchange(pc.running, false)) team_->finish(pc.id);
  if (pc.way == how::here) {
    encode_here(pc);
  } else if (pc.way == how::apart) {
    add_up(pc, carry_count_, written_);
    team_->run(pc.place_apart, pc.ends.size());
  }
  // Each unit's last byte into the first byte of the unit after it that
  // writes one; the last unit's stays pending.
  std::uint8_t* const b = pc.base;
  std::uint8_t carry = carry_;
  bool fits = true;
  for (std::size_t u = 0; u < pc.ends.size(); ++u) {
    const std::uint64_t first = pc.bounds[u] / 8;
    if (pc.bounds[u + 1] / 8 > first) {
      b[first] |= carry;
      carry = 0;
    }
    carry |= pc.ends[u].last;
    fits &= pc.ends[u].fits;
    uncoded_ |= pc.ends[u].flags & uncoded_flag;
  }
  if (!fits) throw input_changed();
  const std::uint64_t end_bit = pc.bounds.back();
  carry_ = carry;
  carry_count_ = static_cast<std::uint32_t>(end_bit & 7);
  written_ += end_bit / 8;
  if (ended_ == begun_) {
    phase_ = carry_count_;
    phase_byte_ = written_;
    phase_known_ = true;
  }
  return {b, static_cast<std::size_t>(end_bit / 8)};
}

void encoder::abandon() noexcept {
  for (; ended_ != begun_; ++ended_) {
    piece& pc = pieces_[ended_ % max_pieces];
    if (std::exchange(pc.running, false)) team_->finish_quietly(pc.id);
  }
  phase_known_ = true;
}

void encoder::finish(std::vector<std::uint8_t>& out) {
  out.push_back(carry_);
  carry_ = 0;
  carry_count_ = 0;
  phase_ = 0;
  phase_byte_ = written_;
  phase_known_ = true;
}

// ------------------------------------------------------------- the pipeline

namespace {

// Hands each piece of `in` to start(p, n) and ends it with end(n, more)
// once the next is read and started, so that the team has the next piece's
// units to claim while the last ones of a piece run and while this thread
// reads, ends and writes; `more` tells whether another piece follows. On
// the way out of an exception, abandon() waits for the team.
template <class Start, class End, class Abandon>
void overlap(piece_reader& in, Start start, End end, Abandon abandon) {
  try {
    const std::uint8_t* p = nullptr;
    std::size_t n = in.next(p);
    if (n == 0) return;
    start(p, n);
    for (;;) {
      const std::uint8_t* q = nullptr;
      const std::size_t m = in.next(q);
      if (m > 0) start(q, m);
      end(n, m > 0);
      if (m == 0) return;
      n = m;
    }
  } catch (...) {
    abandon();
    throw;
  }
}

}  // namespace

void count_pieces(piece_reader& in, team* t, counts& mas, std::uint64_t& counted, const progress_fn& progress,
                  unit_counts* keep) {
  byte_counter counter(t);
  std::uint64_t at = 0;
  overlap(
      in,
      [&](const std::uint8_t* p, std::size_t n) {
        counter.begin(p, n, keep != nullptr ? keep + at / unit_bytes : nullptr);
        at += n;
      },
      [&](std::size_t n, bool more) {
        counter.end(mas, more);
        counted += n;
        if (progress) progress(counted);
      },
      [&] { counter.abandon(); });
}

namespace {

// Pass two, the bytes handed to emit(parts, k): the header with the first
// piece's bytes, the last byte with the last piece's, in one call each.
template <class Emit>
void encode_all(piece_reader& in, encoder& enc, const std::vector<std::uint8_t>& head, std::uint64_t length,
                const unit_counts* kept, const progress_fn& progress, Emit emit) {
  std::uint64_t seen = 0, done = 0;
  bool first = true;
  std::uint8_t last = 0;
  auto write = [&](std::span<const std::uint8_t> bytes, bool more) {
    piece parts[3];
    std::size_t k = 0;
    if (first) parts[k++] = {head.data(), head.size()};
    if (!bytes.empty()) parts[k++] = {bytes.data(), bytes.size()};
    if (!more) {
      if (seen != length || enc.saw_uncoded()) throw input_changed();
      last = enc.last_byte();
      parts[k++] = {&last, 1};
    }
    emit(parts, k);
    first = false;
  };
  overlap(
      in,
      [&](const std::uint8_t* p, std::size_t n) {
        const std::uint64_t at = seen;
        seen += n;
        if (seen > length) throw input_changed();
        enc.begin(p, n, kept != nullptr ? kept + at / unit_bytes : nullptr);
      },
      [&](std::size_t n, bool more) {
        write(enc.end(), more);
        done += n;
        if (progress) progress(done);
      },
      [&] { enc.abandon(); });
  if (first) write({}, false);
}

}  // namespace

void encode_pieces(piece_reader& in, sink& out, const counts& mas, const code_table& codemas,
                   const std::vector<std::uint8_t>& head, std::uint64_t length, team* t, const unit_counts* kept,
                   const progress_fn& progress) {
  encoder enc(mas, codemas, t);
  encode_all(in, enc, head, length, kept, progress, [&](const piece* parts, std::size_t k) {
    if (k == 1) {
      out.write(parts[0].p, parts[0].n);
    } else if (k > 1) {
      out.write_pieces(parts, k);
    }
  });
}

std::size_t encode_pieces_into(piece_reader& in, std::uint8_t* dst, std::size_t capacity, const counts& mas,
                               const code_table& codemas, const std::vector<std::uint8_t>& head, std::uint64_t length,
                               team* t, const unit_counts* kept, const progress_fn& progress) {
  if (capacity <= head.size()) throw input_changed();
  encoder enc(mas, codemas, t);
  // The data field's whole bytes go straight into their place, the room for
  // the last byte kept.
  enc.write_to(dst + head.size(), capacity - head.size() - 1);
  std::size_t at = 0;
  encode_all(in, enc, head, length, kept, progress, [&](const piece* parts, std::size_t k) {
    for (std::size_t i = 0; i < k; ++i) {
      if (parts[i].n > capacity - at) throw input_changed();
      // Bytes already in their place (the data field's, but for codes too
      // long for the loops) are left where they are.
      if (parts[i].p != dst + at) std::memcpy(dst + at, parts[i].p, parts[i].n);
      at += parts[i].n;
    }
  });
  return at;
}

}  // namespace huff
