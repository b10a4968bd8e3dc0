// SPDX-License-Identifier: MIT
// Counting and encoding shared out among a team's threads give exactly what
// one thread gives; jobs started one after another while the ones before
// still run each end whole and report their own failures.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "compress.h"
#include "huff/error.h"
#include "team.h"
#include "test_data.h"

namespace huff {
namespace {

using testing::bytes;

std::vector<bytes> inputs() {
  std::vector<bytes> v;
  v.push_back(testing::text_sample(1 << 20, 61));
  bytes mixed = testing::text_sample(700001, 62);
  testing::rng r{63};
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<std::uint8_t>(r.next() >> 56);
  v.push_back(mixed);
  // Fibonacci weights: codes of up to 27 bits, too long to go four at a time.
  v.push_back(testing::fibonacci_sample(26, 64));
  return v;
}

// Pieces below the size that is shared out, of odd sizes so that every bit
// phase starts a piece.
constexpr std::size_t small_piece = 4093;

// Piece sizes from below the shared size to many units, none a multiple of
// a unit, so that the last unit of a piece is short and pieces start at
// every bit phase.
std::vector<std::size_t> piece_sizes(std::size_t total) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0, k = 1; at < total; ++k) {
    const std::size_t n = std::min(k * 70001 % 300007, total - at);
    sizes.push_back(n);
    at += n;
  }
  return sizes;
}

TEST(Parallel, CountsMatch) {
  team two(2, {}), four(4, {});
  for (const bytes& in : inputs()) {
    counts whole{};
    count_bytes(in.data(), in.size(), whole);
    for (team* t : {&two, &four}) {
      counts shared{};
      byte_counter counter(t);
      std::size_t at = 0;
      for (const std::size_t n : piece_sizes(in.size())) {
        counter.begin(in.data() + at, n);
        counter.end(shared);
        at += n;
      }
      EXPECT_EQ(whole, shared) << t->size() << " threads";
      // A piece given up on the way out of an error leaves the counter
      // ready for the next.
      counter.begin(in.data(), in.size());
      counter.abandon();
      counts again{};
      counter.begin(in.data(), in.size());
      counter.end(again);
      EXPECT_EQ(whole, again);
    }
  }
}

// Counting as the pipeline does, the next piece begun before the last one
// ends, over enough bytes that the threads count by pairs into tables of
// their own, kept across pieces until the last one ends; with runs of one
// byte value at every offset. A count given up half way leaves nothing
// behind.
TEST(Parallel, CountsMatchWithPiecesInFlight) {
  bytes in = testing::text_sample(5 * (std::size_t{1} << 20) + 12345, 66);
  for (std::size_t at = 3, len = 14; at + len < in.size(); at += 40009, len = len % 40 + 13)
    std::fill_n(in.begin() + static_cast<std::ptrdiff_t>(at), len, static_cast<std::uint8_t>(at));
  counts whole{};
  count_bytes(in.data(), in.size(), whole);
  const std::vector<std::size_t> sizes = piece_sizes(in.size());
  team two(2, {}), four(4, {});
  for (team* t : {&two, &four, static_cast<team*>(nullptr)}) {
    byte_counter counter(t);
    for (const std::size_t stop : {sizes.size() / 2, sizes.size()}) {
      counts shared{};
      std::size_t at = 0;
      for (std::size_t k = 0; k < stop; ++k) {
        counter.begin(in.data() + at, sizes[k]);
        at += sizes[k];
        if (k > 0) counter.end(shared, true);
      }
      if (stop < sizes.size()) {
        counter.abandon();
        continue;
      }
      counter.end(shared, false);
      EXPECT_EQ(whole, shared) << (t != nullptr ? t->size() : 1) << " threads";
    }
  }
}

// Encodes `in` in pieces of the given sizes, up to `ahead` pieces begun
// before the oldest is ended, as the pipeline does; with `kept`, the units'
// counts of each piece (which then start at whole units).
bytes encode_ahead(encoder& e, const bytes& in, const std::vector<std::size_t>& sizes, int ahead,
                   const unit_counts* kept = nullptr) {
  bytes out;
  std::size_t at = 0, begun = 0, ended = 0;
  while (ended < sizes.size()) {
    if (begun < sizes.size() && begun - ended < static_cast<std::size_t>(ahead)) {
      e.begin(in.data() + at, sizes[begun], kept != nullptr ? kept + at / unit_bytes : nullptr);
      at += sizes[begun++];
      continue;
    }
    const std::span<const std::uint8_t> b = e.end();
    out.insert(out.end(), b.begin(), b.end());
    ++ended;
  }
  e.finish(out);
  return out;
}

TEST(Parallel, EncodingMatches) {
  team two(2, {}), four(4, {});
  for (const bytes& in : inputs()) {
    counts mas{};
    count_bytes(in.data(), in.size(), mas);
    const code_table codemas = make_code_table(mas);
    bytes serial;
    encoder one(mas, codemas);
    for (std::size_t at = 0; at < in.size(); at += small_piece)
      one.encode(in.data() + at, std::min(small_piece, in.size() - at), serial);
    one.finish(serial);
    EXPECT_EQ(serial.size(), total_bits(mas, codemas) / 8 + 1);
    // Units encoded apart and placed after, and placed by the counts kept
    // from counting in pieces of whole units.
    std::vector<unit_counts> kept((in.size() + unit_bytes - 1) / unit_bytes);
    const std::vector<std::size_t> whole_units(in.size() / (8 * unit_bytes), 8 * unit_bytes);
    std::vector<std::size_t> kept_sizes = whole_units;
    if (in.size() % (8 * unit_bytes) != 0) kept_sizes.push_back(in.size() % (8 * unit_bytes));
    for (team* t : {&two, &four}) {
      counts again{};
      byte_counter counter(t);
      std::size_t at = 0;
      for (const std::size_t n : kept_sizes) {
        counter.begin(in.data() + at, n, kept.data() + at / unit_bytes);
        counter.end(again);
        at += n;
      }
      ASSERT_EQ(again, mas);
      for (const int ahead : {1, 2}) {
        encoder e(mas, codemas, t);
        EXPECT_EQ(serial, encode_ahead(e, in, piece_sizes(in.size()), ahead)) << t->size() << " threads, " << ahead;
        EXPECT_EQ(one.bits(), e.bits());
        EXPECT_FALSE(e.saw_uncoded());
        encoder k(mas, codemas, t);
        EXPECT_EQ(serial, encode_ahead(k, in, kept_sizes, ahead, kept.data())) << t->size() << " threads, kept";
      }
    }
  }
}

// Units whose bits end at every bit phase, and units that take less than a
// byte: three codes of 1, 2 and 2 bits; unit u is all 'a' but for u % 9
// bytes of 'b', and the pieces end in units of 1 to 9 bytes.
TEST(Parallel, UnitsEndAtEveryBitPhase) {
  counts mas{};
  mas['a'] = 100;
  mas['b'] = 30;
  mas['c'] = 30;
  const code_table codemas = make_code_table(mas);
  ASSERT_EQ(codemas['a'].size(), 1u);
  ASSERT_EQ(codemas['b'].size(), 2u);
  team three(3, {});
  for (const std::size_t last : {1u, 2u, 5u, 8u, 9u}) {
    constexpr std::size_t units = 19;
    bytes in((units - 1) * unit_bytes + last, 'a');
    for (std::size_t u = 0; u < units; ++u)
      for (std::size_t k = 0; k < u % 9 && u * unit_bytes + k < in.size(); ++k) in[u * unit_bytes + k] = 'b';
    in.back() = 'c';
    bytes serial;
    encoder one(mas, codemas);
    one.encode(in.data(), in.size(), serial);
    one.finish(serial);
    std::string bits;
    for (const std::uint8_t c : in) bits += codemas[c];
    ASSERT_EQ(serial, testing::pack_bits(bits));
    std::vector<unit_counts> kept(units);
    counts again{};
    byte_counter counter(&three);
    counter.begin(in.data(), in.size(), kept.data());
    counter.end(again);
    // Pieces starting at the bit phase the one before ends at; after a
    // piece too small to share, begun before it ends, the counts kept
    // cannot place the next one, which goes apart.
    for (const std::size_t first : {8 * unit_bytes, unit_bytes}) {
      const std::vector<std::size_t> sizes{first, in.size() - first};
      for (const int ahead : {1, 2}) {
        encoder e(mas, codemas, &three), k(mas, codemas, &three);
        EXPECT_EQ(serial, encode_ahead(e, in, sizes, ahead)) << last;
        EXPECT_EQ(serial, encode_ahead(k, in, sizes, ahead, kept.data())) << last;
      }
    }
  }
}

// Bytes that changed between the count and the encoding: where the kept
// counts no longer give a unit's length the encoding stops with
// input_changed, without writing outside the piece; a byte value without a
// code (a unit of no bits at all) is seen as well.
TEST(Parallel, KeptCountsOfOtherBytesAreCaught) {
  const bytes in = testing::text_sample(5 * unit_bytes + 77, 65);
  counts mas{};
  std::vector<unit_counts> kept(6);
  team two(2, {});
  byte_counter counter(&two);
  counter.begin(in.data(), in.size(), kept.data());
  counter.end(mas);
  const code_table codemas = make_code_table(mas);
  std::size_t longest = 0, shortest = 0;
  for (std::size_t v = 0; v < table_size; ++v) {
    if (mas[v] == 0) continue;
    if (codemas[v].size() > codemas[longest].size() || mas[longest] == 0) longest = v;
    if (codemas[v].size() < codemas[shortest].size() || mas[shortest] == 0) shortest = v;
  }
  ASSERT_LT(codemas[shortest].size(), codemas[longest].size());
  std::size_t unused = 0;
  while (mas[unused] != 0) ++unused;
  struct change {
    std::size_t at, count;
    std::size_t to;
  };
  for (const change& c :
       {change{0, 1, longest}, change{unit_bytes - 1, 40, longest}, change{3 * unit_bytes, 2000, shortest},
        change{5 * unit_bytes, 77, shortest}, change{unit_bytes, unit_bytes, unused}}) {
    // Every byte changed makes its unit longer, or every one shorter.
    bytes other = in;
    const std::size_t to_length = mas[c.to] == 0 ? 0 : codemas[c.to].size();
    for (std::size_t i = c.at; i < c.at + c.count; ++i) {
      const std::size_t length = codemas[in[i]].size();
      if (c.to == longest ? length < to_length : length > to_length) other[i] = static_cast<std::uint8_t>(c.to);
    }
    ASSERT_NE(other, in);
    encoder e(mas, codemas, &two);
    EXPECT_THROW(encode_ahead(e, other, {other.size()}, 1, kept.data()), input_changed) << c.at;
    // Encoded apart and placed after, the units fit; a byte value without
    // a code is still seen, also in a unit of no bits.
    encoder apart(mas, codemas, &two);
    encode_ahead(apart, other, {other.size()}, 2);
    EXPECT_EQ(apart.saw_uncoded(), c.to == unused) << c.at;
  }
}

// Jobs kept started ahead, as a restore keeps blocks of lanes: each job's
// units all run exactly once by the time it is finished, whichever thread
// ran them, across many more jobs than the team keeps places for, up to
// max_jobs started at once; a unit that throws fails its own job only.
// Teams of more threads than cores, with every thread allowed awake or only
// as many as two cores.
TEST(Parallel, JobsStartedAheadEndWhole) {
  struct job {
    std::array<std::atomic<int>, 40> runs{};
    bool fail = false;
    void operator()(std::size_t u, unsigned /*slot*/) {
      volatile unsigned spin = 0;
      for (unsigned i = 0; i < 2000 * (u % 5); ++i) spin = spin + i;
      runs[u].fetch_add(1, std::memory_order_relaxed);
      if (fail && u == 7) throw std::runtime_error("unit 7");
    }
  };
  for (const auto& [threads, cores] :
       {std::pair{1u, 2u}, std::pair{2u, 2u}, std::pair{3u, 3u}, std::pair{9u, 9u}, std::pair{9u, 2u}}) {
    team t(threads, {}, cores);
    for (int ahead = 1; ahead <= team::max_jobs; ++ahead) {
      constexpr int total = 30;
      std::vector<job> jobs(total);
      std::vector<team::job> ids(total);
      int started = 0;
      for (int i = 0; i < total; ++i) {
        // Jobs i to i + ahead - 1 are started when job i is finished.
        for (; started < std::min(total, i + ahead); ++started) {
          job& j = jobs[static_cast<std::size_t>(started)];
          j.fail = started % 7 == 3;
          ids[static_cast<std::size_t>(started)] = t.start(j, j.runs.size() - static_cast<std::size_t>(started % 4));
        }
        const job& j = jobs[static_cast<std::size_t>(i)];
        if (j.fail) {
          EXPECT_THROW(t.finish(ids[static_cast<std::size_t>(i)]), std::runtime_error);
        } else {
          EXPECT_NO_THROW(t.finish(ids[static_cast<std::size_t>(i)]));
        }
        const std::size_t units = j.runs.size() - static_cast<std::size_t>(i % 4);
        for (std::size_t u = 0; u < j.runs.size(); ++u)
          ASSERT_EQ(j.runs[u].load(), u < units ? 1 : 0)
              << "threads " << threads << ", cores " << cores << ", ahead " << ahead << ", job " << i << ", unit " << u;
      }
    }
  }
}

// Many threads and jobs of no, one or a few units, two started at a time:
// every unit runs once, threads that find nothing go back to sleep and are
// woken again for later jobs, and no more threads run units at once than
// the team lets be awake.
TEST(Parallel, ManyThreadsFewUnits) {
  struct job {
    std::atomic<int>* running;
    std::atomic<int>* most;
    std::array<std::atomic<int>, 3> runs{};
    void operator()(std::size_t u, unsigned /*slot*/) {
      const int now = running->fetch_add(1) + 1;
      for (int m = most->load(); now > m && !most->compare_exchange_weak(m, now);) {
      }
      volatile unsigned spin = 0;
      for (unsigned i = 0; i < 3000; ++i) spin = spin + i;
      runs[u].fetch_add(1, std::memory_order_relaxed);
      running->fetch_sub(1);
    }
  };
  for (const auto& [threads, cores] : {std::pair{16u, 16u}, std::pair{16u, 2u}, std::pair{5u, 3u}}) {
    team t(threads, {}, cores);
    std::atomic<int> running{0}, most{0};
    constexpr std::size_t total = 400;
    std::vector<job> jobs(total);
    std::vector<team::job> ids(total);
    for (std::size_t i = 0; i <= total; ++i) {
      if (i < total) {
        jobs[i].running = &running;
        jobs[i].most = &most;
        ids[i] = t.start(jobs[i], i % 4);
      }
      if (i > 0) t.finish(ids[i - 1]);
    }
    for (std::size_t i = 0; i < total; ++i)
      for (std::size_t u = 0; u < 3; ++u)
        ASSERT_EQ(jobs[i].runs[u].load(), u < i % 4 ? 1 : 0) << threads << " threads, job " << i << ", unit " << u;
    EXPECT_LE(most.load(), static_cast<int>(std::min(threads, cores))) << threads << " threads, " << cores << " cores";
    EXPECT_EQ(t.awake_at_once(), std::min(threads, cores));
  }
}

}  // namespace
}  // namespace huff
