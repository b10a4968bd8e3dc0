// SPDX-License-Identifier: MIT
// The fast decoders against the tree walk: the multi-symbol table, the
// speculative lanes (including data on which lanes synchronise late or never)
// and the whole decoder through moving read windows.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#define HUFF_GUARD_PAGES 1
#endif

#include "compress.h"
#include "decode_fast.h"
#include "decompress.h"
#include "huff/error.h"
#include "huff/huff.h"
#include "team.h"
#include "test_data.h"

namespace huff {
namespace {

using testing::bytes;

// What the lanes cut from a case's data field do: every one meets the true
// code boundaries, some never do, or either may happen.
enum class lanes_sync { any, always, sometimes_not };

struct coded {
  std::string name;
  lanes_sync sync = lanes_sync::any;
  bytes input;  // what the data field restores to
  bytes arc;
  archive a;
  bytes data;                      // the data field, then zeros
  std::vector<std::uint64_t> end;  // bit after each symbol
};

coded make_coded(std::string name, bytes input, bytes arc) {
  coded c{std::move(name), lanes_sync::any, std::move(input), std::move(arc), {}, {}, {}};
  memory_source src(c.arc);
  input_buffer in(src, read_window);
  c.a = read_archive(in);
  const auto at = static_cast<long>(in.offset());
  c.data.assign(c.arc.begin() + at, c.arc.end());
  c.data.resize(c.data.size() + 256);
  std::size_t len[table_size] = {};
  for (const code_entry& e : c.a.mas) len[e.symbol] = e.code.size();
  std::uint64_t bit = 0;
  for (std::uint8_t s : c.input) c.end.push_back(bit += len[s]);
  return c;
}

coded from_input(std::string name, bytes input) {
  bytes arc = compress_buffer(input);
  return make_coded(std::move(name), std::move(input), std::move(arc));
}

// An archive made by hand from a code table (codes[s] for symbol s, empty
// for symbols not in the table) and the symbols to encode.
coded from_codes(std::string name, const std::vector<std::string>& codes, bytes input) {
  int chnum = 0;
  for (const std::string& c : codes) chnum += !c.empty();
  const std::string head = std::to_string(input.size()) + " " + std::to_string(chnum);
  bytes arc(head.begin(), head.end());
  for (std::size_t s = 0; s < codes.size(); ++s) {
    if (codes[s].empty()) continue;
    arc.push_back(static_cast<std::uint8_t>(s));
    arc.push_back(static_cast<std::uint8_t>(codes[s].size()));
    arc.insert(arc.end(), codes[s].begin(), codes[s].end());
  }
  std::string bits;
  for (std::uint8_t s : input) bits += codes[s];
  const bytes data = testing::pack_bits(bits);
  arc.insert(arc.end(), data.begin(), data.end());
  return make_coded(std::move(name), std::move(input), std::move(arc));
}

bytes weighted(std::size_t n, const std::vector<int>& weights, std::uint64_t seed) {
  int total = 0;
  for (int w : weights) total += w;
  testing::rng r{seed};
  bytes out(n);
  for (auto& c : out) {
    int x = static_cast<int>(r.next() % static_cast<std::uint64_t>(total));
    std::size_t s = 0;
    while (x >= weights[s]) x -= weights[s++];
    c = static_cast<std::uint8_t>(s);
  }
  return out;
}

// Unary codes "1", "01", "001", ... and 255 zeros: codes up to 255 bits.
std::vector<std::string> unary_codes() {
  std::vector<std::string> codes(256);
  for (int s = 0; s < 256; ++s)
    codes[static_cast<std::size_t>(s)] =
        s == 255 ? std::string(255, '0') : std::string(static_cast<std::size_t>(s), '0') + "1";
  return codes;
}

const std::vector<coded>& cases() {
  static const std::vector<coded> all = [] {
    std::vector<coded> v;
    v.push_back(from_input("text", testing::text_sample(600000, 21)));
    v.back().sync = lanes_sync::always;
    {
      bytes mixed = testing::text_sample(400000, 22);
      testing::rng r{5};
      for (std::size_t i = 0; i < mixed.size() / 2; ++i) mixed[i] = static_cast<std::uint8_t>(r.next() >> 56);
      v.push_back(from_input("half random bytes", mixed));
    }
    // Eight equal weights: every code is 3 bits, so a lane that starts at a
    // bit offset that is not a multiple of 3 never meets the true boundaries.
    v.push_back(from_input("fixed 3-bit codes", weighted(300000, {1, 1, 1, 1, 1, 1, 1, 1}, 31)));
    v.back().sync = lanes_sync::sometimes_not;
    // Mostly 3-bit codes with a few rare longer ones: lanes meet the true
    // boundaries only after a rare symbol, often late.
    v.push_back(from_input("late sync", weighted(300000, {500, 500, 500, 500, 500, 500, 499, 1, 1, 1}, 32)));
    // Two symbols: 1-bit codes, the most symbols a root entry can hold.
    v.push_back(from_input("1-bit codes", weighted(300000, {3, 1}, 33)));
    // Fibonacci weights: codes much longer than the root table.
    v.push_back(from_input("fibonacci", testing::fibonacci_sample(24, 77)));
    {
      // Mostly short unary codes, now and then one of up to 255 bits.
      testing::rng r{41};
      bytes b(120000);
      for (auto& c : b) {
        const std::uint64_t x = r.next();
        c = static_cast<std::uint8_t>(x % 97 == 0 ? (x >> 20) % 256
                                                  : static_cast<std::uint64_t>(std::countr_zero(x | 1 << 12)) % 6);
      }
      v.push_back(from_codes("codes up to 255 bits", unary_codes(), b));
    }
    return v;
  }();
  return all;
}

// The lanes that never met the true boundaries, against what the case says.
void expect_sync(const coded& c, int unsynced) {
  if (c.sync == lanes_sync::always) {
    EXPECT_EQ(unsynced, 0) << c.name;
  } else if (c.sync == lanes_sync::sometimes_not) {
    EXPECT_GT(unsynced, 0) << c.name;
  }
}

// Each variant of the decoding loops this processor runs (cpu_variants())
// is held to the tree walk, so all give the same symbols and stop at the
// same places.
std::string name_of(cpu_variant v) { return v == cpu_variant::portable ? "portable loops" : "BMI2 loops"; }

// What a call throws: the message of a std::exception, marked when it is a
// bad_archive, or "nothing".
template <class F>
std::string thrown_by(F f) {
  try {
    f();
  } catch (const bad_archive& e) {
    return std::string("bad_archive: ") + e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing";
}

TEST(FastDecoder, SingleLaneMatchesTheTreeWalk) {
  for (const coded& c : cases()) {
    ASSERT_EQ(decode_data_simple(c.a, std::span(c.data).first(c.data.size() - 256)), c.input) << c.name;
    for (const cpu_variant v : cpu_variants()) {
      const fast_decoder dec(c.a.tree, v);
      ASSERT_EQ(dec.which(), v);
      bytes out(c.input.size() + fast_decoder::out_slack);
      std::uint64_t bit = 0;
      // In pieces of odd sizes, so that decoding stops and resumes anywhere.
      std::size_t k = 0;
      for (std::size_t step = 1; k < c.input.size(); step = step * 3 + 1) {
        const std::size_t n = std::min(step % 50000, c.input.size() - k);
        ASSERT_EQ(dec.run(c.data.data(), bit, (c.data.size() - 128) * 8, out.data() + k, n), n)
            << c.name << ", " << name_of(v);
        k += n;
        ASSERT_EQ(bit, c.end[k - 1]) << c.name << ", " << name_of(v);
      }
      out.resize(c.input.size());
      EXPECT_EQ(out, c.input) << c.name << ", " << name_of(v);
    }
  }
}

// Lanes chained block after block as decode_data does, for several lane
// counts and sizes: every block's symbols are the next ones of the input, and
// its end is the true bit after them.
TEST(FastDecoder, LanesMatchTheTreeWalk) {
  struct shape {
    int lanes;
    std::size_t bytes;
    // With a split, the lanes from it on are run apart, through a scratch
    // buffer, as on a second thread.
    int split = 0;
  };
  for (const coded& c : cases()) {
    for (const cpu_variant variant : cpu_variants()) {
      const fast_decoder dec(c.a.tree, variant);
      for (const shape sh : {shape{2, 512}, shape{3, 700}, shape{4, 4096}, shape{7, 1000}, shape{16, 600},
                             shape{8, 4096, 4}, shape{5, 3000, 2}}) {
        lane_decoder lanes(dec, sh.lanes, sh.bytes);
        const std::unique_ptr<std::uint8_t[]> scratch = lanes.make_scratch(sh.lanes);
        bytes out;
        std::uint64_t bit = 0;
        int failed = 0;
        // As decode_data: a block holds fewer bits than there are symbols left.
        auto block = [&] { return std::min<std::size_t>(lanes.max_block(), (c.input.size() - out.size()) / 8 - 64); };
        while (c.input.size() - out.size() > 8 * 2048 && block() >= 1024) {
          const std::uint64_t end = (bit / 8 + block()) * 8;
          lane_decoder::result r{};
          if (sh.split == 0) {
            r = lanes.decode(c.data.data(), bit, end);
          } else {
            const int n = lanes.prepare(bit, end);
            lanes.run(c.data.data(), 0, std::min(n, sh.split));
            if (n > sh.split) lanes.run(c.data.data(), sh.split, n - sh.split, scratch.get());
            r = lanes.join(c.data.data());
          }
          for (const lane_decoder::piece& p : *r.pieces) out.insert(out.end(), p.p, p.p + p.n);
          ASSERT_GT(r.produced, 0u);
          ASSERT_EQ(r.end, c.end[out.size() - 1]) << c.name << ", " << name_of(variant) << " lanes " << sh.lanes;
          ASSERT_TRUE(std::equal(out.begin(), out.end(), c.input.begin()))
              << c.name << ", " << name_of(variant) << " lanes " << sh.lanes;
          failed += r.unsynced;
          EXPECT_TRUE(r.complete);
          bit = r.end;
        }
        ASSERT_GT(out.size(), c.input.size() / 2) << c.name << ", " << name_of(variant);
        expect_sync(c, failed);
      }
    }
  }
}

// Every variant of the loops over the corpus, as one stream and as lanes
// block after block (the rest as one stream), against the input.
TEST(FastDecoder, EveryVariantRestoresTheCorpus) {
  for (const auto& f : testing::corpus_files()) {
    const coded c = from_input(f.filename().string(), testing::read_file(f));
    // A decoder needs a tree of two leaves at least.
    if (c.input.empty() || c.a.tree.root->left == nullptr) continue;
    const std::uint64_t stop = (c.data.size() - 128) * 8;
    for (const cpu_variant variant : cpu_variants()) {
      const fast_decoder dec(c.a.tree, variant);
      bytes out(c.input.size() + fast_decoder::out_slack);
      std::uint64_t bit = 0;
      ASSERT_EQ(dec.run(c.data.data(), bit, stop, out.data(), c.input.size()), c.input.size()) << c.name;
      EXPECT_EQ(bit, c.end.back()) << c.name << ", " << name_of(variant);
      out.resize(c.input.size());
      EXPECT_EQ(out, c.input) << c.name << ", " << name_of(variant);

      lane_decoder lanes(dec, 4, std::size_t{1} << 14);
      out.clear();
      bit = 0;
      while (c.input.size() - out.size() > 8 * 2048 + 8 * lanes.max_block()) {
        const lane_decoder::result r = lanes.decode(c.data.data(), bit, (bit / 8 + lanes.max_block()) * 8);
        for (const lane_decoder::piece& p : *r.pieces) out.insert(out.end(), p.p, p.p + p.n);
        ASSERT_EQ(r.end, c.end[out.size() - 1]) << c.name << ", " << name_of(variant);
        bit = r.end;
      }
      const std::size_t k = out.size();
      out.resize(c.input.size() + fast_decoder::out_slack);
      ASSERT_EQ(dec.run(c.data.data(), bit, stop, out.data() + k, c.input.size() - k), c.input.size() - k) << c.name;
      out.resize(c.input.size());
      EXPECT_EQ(out, c.input) << c.name << ", " << name_of(variant);
    }
  }
}

// Blocks whose first lane starts where the block before was cut, before
// that block is accepted, as with a team: the decoding that reaches the
// block meets its first lane like any other (or decodes the lane again when
// it never does), and every block gives the next symbols and the true end.
TEST(FastDecoder, BlocksFromAGuessedStartMatchTheTreeWalk) {
  for (const coded& c : cases()) {
    for (const cpu_variant variant : cpu_variants()) {
      const fast_decoder dec(c.a.tree, variant);
      for (const auto& [lanes, lane_bytes] : {std::pair{4, std::size_t{4096}}, std::pair{8, std::size_t{700}}}) {
        lane_decoder sets[2] = {lane_decoder(dec, lanes, lane_bytes), lane_decoder(dec, lanes, lane_bytes)};
        bytes out;
        std::uint64_t start = 0;    // where the next block is cut
        std::uint64_t reached = 0;  // where the accepted decoding ends
        int failed = 0;
        for (int i = 0;; ++i) {
          lane_decoder& l = sets[i % 2];
          const std::uint64_t end = (start / 8 + l.max_block()) * 8;
          if (end + 8 * 2048 > c.end.back()) break;
          const int n = l.prepare(start, end, i > 0);
          l.run(c.data.data(), 0, n);
          const lane_decoder::result r = i > 0 ? l.join(c.data.data(), reached) : l.join(c.data.data());
          for (const lane_decoder::piece& p : *r.pieces) out.insert(out.end(), p.p, p.p + p.n);
          ASSERT_TRUE(r.complete);
          ASSERT_EQ(r.produced > 0, !out.empty());
          ASSERT_EQ(r.end, c.end[out.size() - 1]) << c.name << ", " << name_of(variant) << ", block " << i;
          ASSERT_TRUE(std::equal(out.begin(), out.end(), c.input.begin()))
              << c.name << ", " << name_of(variant) << ", block " << i;
          failed += r.unsynced;
          reached = r.end;
          start = end;
        }
        ASSERT_GT(out.size(), c.input.size() / 2) << c.name << ", " << name_of(variant);
        expect_sync(c, failed);
      }
    }
  }
}

// The whole decoder, lanes included, on one thread, two, three and eight
// (all awake, several blocks in flight), through a window that moves at odd
// places, and through the in-memory API.
TEST(FastDecoder, DecodeDataMatchesTheInput) {
  team two(2, {}), three(3, {}), eight(8, {}, 8);
  for (const coded& c : cases()) {
    for (team* t : {&two, &three, &eight, static_cast<team*>(nullptr)}) {
      testing::trickle_source src(c.arc);
      input_buffer window(src, read_window);
      const archive a = read_archive(window);
      vector_sink out;
      decode_data(a, window, out, t);
      EXPECT_EQ(out.bytes, c.input) << c.name << ", threads: " << (t != nullptr ? t->size() : 1);
    }
    EXPECT_EQ(decompress_buffer(c.arc), c.input) << c.name;
  }
}

// Where lanes fail to synchronise, the restore decodes lane_pause_bytes of
// the data field as one stream and then tries lanes again, on one thread
// and on a team: fixed 3-bit codes, where about half the lanes of a block
// start off the codes' boundaries. Each stretch of one stream is reported
// to progress as it is placed, so no report follows the one before by more
// symbols than the pause's bits hold and the last step of the loops past it
// (four lookups of root_bits at most). The restores are the input.
TEST(FastDecoder, OneStreamAfterUnsyncedLanesStopsWhereLanesResume) {
  static const coded c =
      from_input("fixed 3-bit codes, 3 MB", weighted(std::size_t{8} << 20, {1, 1, 1, 1, 1, 1, 1, 1}, 34));
  team two(2, {});
  for (team* t : {static_cast<team*>(nullptr), &two}) {
    memory_source src(c.arc);
    input_buffer window(src, read_window);
    const archive a = read_archive(window);
    bytes restored(c.input.size());
    std::vector<std::uint64_t> reports{0};
    const progress_fn progress = [&](std::uint64_t done) { reports.push_back(done); };
    decode_data(a, window, output{nullptr, restored.data(), &progress}, t);
    const int threads = t != nullptr ? static_cast<int>(t->size()) : 1;
    EXPECT_TRUE(restored == c.input) << threads << " threads";
    ASSERT_EQ(reports.back(), c.input.size()) << threads << " threads";
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < reports.size(); ++i) longest = std::max(longest, reports[i] - reports[i - 1]);
    EXPECT_LE(longest * 3, lane_pause_bytes * 8 + 4 * fast_decoder::root_bits) << threads << " threads";
  }
}

// The end checks stay as strict with lanes: a cut, an extra byte or a
// nonzero padding bit at the end of a large archive is refused.
TEST(FastDecoder, DamagedEndsOfLargeArchives) {
  for (const coded& c : cases()) {
    bytes cut(c.arc.begin(), c.arc.end() - 1);
    EXPECT_THROW(decompress_buffer(cut), bad_archive) << c.name;
    bytes longer = c.arc;
    longer.push_back(0);
    EXPECT_THROW(decompress_buffer(longer), bad_archive) << c.name;
    const std::uint64_t bits = c.end.back();
    if (bits % 8 != 0) {
      bytes padded = c.arc;
      padded.back() |= 1;
      EXPECT_THROW(decompress_buffer(padded), bad_archive) << c.name;
    }
  }
}

// What reaches the sink before a damage is found is whole chunks of 64 KiB,
// the same however the window was filled and on one thread or two (and so
// wherever lanes and the one-stream decoder took over from each other), and
// the pieces a chunk is handed over in hold its bytes in order.
TEST(FastDecoder, WhatReachesTheSinkBeforeAnErrorIsWholeChunks) {
  struct chunk_sink final : sink {
    void write(const std::uint8_t* p, std::size_t n) override {
      const piece one{p, n};
      write_pieces(&one, 1);
    }
    void write_pieces(const piece* pieces, std::size_t count) override {
      std::size_t n = 0;
      for (const piece& q : std::span(pieces, count)) {
        bytes.insert(bytes.end(), q.p, q.p + q.n);
        n += q.n;
      }
      sizes.push_back(n);
    }
    huff::testing::bytes bytes;
    std::vector<std::size_t> sizes;
  };
  team two(2, {});
  auto restore = [](source& src, team* t) {
    input_buffer window(src, read_window);
    chunk_sink out;
    try {
      decode_data(read_archive(window), window, out, t);
    } catch (const bad_archive&) {
      out.sizes.push_back(0);  // marks the failure
    }
    return out;
  };
  for (const coded& c : cases()) {
    for (const std::size_t keep : {c.arc.size() - 1, c.arc.size() / 2, c.arc.size() / 3 + 17}) {
      const bytes cut(c.arc.begin(), c.arc.begin() + static_cast<long>(keep));
      memory_source whole(cut), whole_again(cut);
      testing::trickle_source trickle(cut);
      const chunk_sink a = restore(whole, &two), b = restore(trickle, &two), one = restore(whole_again, nullptr);
      EXPECT_EQ(a.sizes, b.sizes) << c.name << " cut at " << keep;
      EXPECT_EQ(a.bytes, b.bytes) << c.name << " cut at " << keep;
      EXPECT_EQ(a.sizes, one.sizes) << c.name << " cut at " << keep << ", one thread";
      EXPECT_EQ(a.bytes, one.bytes) << c.name << " cut at " << keep << ", one thread";
      ASSERT_FALSE(a.sizes.empty());
      EXPECT_EQ(a.sizes.back(), 0u) << c.name << " cut at " << keep;
      // The last chunk may be short only when every symbol was decoded and
      // the end of the field was found damaged after it.
      const bool all = a.bytes.size() == c.input.size();
      for (std::size_t i = 0; i + 1 < a.sizes.size(); ++i)
        if (!all || i + 2 < a.sizes.size()) {
          EXPECT_EQ(a.sizes[i], std::size_t{1} << 16) << c.name;
        }
      EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.end(), c.input.begin())) << c.name;
    }
  }
}

// A source or a sink that fails while blocks of lanes run on the team: the
// failure is what the restore throws, and the team, done with that restore's
// blocks, restores the next archive whole.
TEST(FastDecoder, FailingSourcesAndSinksLeaveTheTeamReady) {
  struct failing_source final : source {
    explicit failing_source(const bytes& b, int reads) : in(b.data(), b.size()), left(reads) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
      if (left-- == 0) throw std::runtime_error("read failed");
      return in.read(buf, std::min<std::size_t>(n, 20000));
    }
    memory_source in;
    int left;
  };
  struct failing_sink final : sink {
    explicit failing_sink(int writes) : left(writes) {}
    void write(const std::uint8_t* /*p*/, std::size_t /*n*/) override {
      if (left-- == 0) throw std::runtime_error("write failed");
    }
    int left;
  };
  team two(2, {});
  const coded& c = cases().front();
  // Reads 3 and 15 fail while the window is filled and while blocks run;
  // writes 1 and 4 while blocks run.
  for (const auto& [read_at, write_at] : {std::pair{3, 1}, std::pair{15, 4}}) {
    failing_source src(c.arc, read_at);
    input_buffer window(src, read_window);
    failing_sink to_nowhere(1000);
    EXPECT_EQ(thrown_by([&] { decode_data(read_archive(window), window, to_nowhere, &two); }), "read failed")
        << "read " << read_at;

    memory_source whole(c.arc);
    input_buffer again(whole, read_window);
    failing_sink out(write_at);
    EXPECT_EQ(thrown_by([&] { decode_data(read_archive(again), again, out, &two); }), "write failed")
        << "write " << write_at;

    memory_source next(c.arc);
    input_buffer next_window(next, read_window);
    vector_sink restored;
    decode_data(read_archive(next_window), next_window, restored, &two);
    EXPECT_EQ(restored.bytes, c.input);
  }
}

// A data field of many blocks restored by teams that keep five and nine
// blocks in flight (a block is started only while the symbols left could
// fill it at a bit a symbol: 1 Mi symbols a block), through windows of the size they are given and of the
// one-thread size, read whole or in odd pieces: the bytes and the chunks
// they reach the sink in are the one thread's. A source or a sink that
// fails with many blocks in flight fails the restore with its own error,
// and the team then restores the archive whole.
TEST(FastDecoder, ManyBlocksInFlight) {
  struct chunk_sink final : sink {
    explicit chunk_sink(int fail_at = -1) : left(fail_at) {}
    void write(const std::uint8_t* p, std::size_t n) override {
      const piece one{p, n};
      write_pieces(&one, 1);
    }
    void write_pieces(const piece* pieces, std::size_t count) override {
      if (left-- == 0) throw std::runtime_error("write failed");
      for (const piece& q : std::span(pieces, count)) bytes.insert(bytes.end(), q.p, q.p + q.n);
      sizes.push_back(total_size(pieces, count));
    }
    int left;
    huff::testing::bytes bytes;
    std::vector<std::size_t> sizes;
  };
  struct failing_source final : source {
    failing_source(const bytes& b, int reads) : in(b.data(), b.size()), left(reads) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
      if (left-- == 0) throw std::runtime_error("read failed");
      return in.read(buf, std::min<std::size_t>(n, 30011));
    }
    memory_source in;
    int left;
  };
  static const coded big = from_input("text, 10.5 MB", testing::text_sample(21 << 19, 91));
  auto restore = [](source& src, team* t, std::size_t window_size, chunk_sink& out) {
    input_buffer window(src, window_size);
    decode_data(read_archive(window), window, out, t);
  };
  chunk_sink one;
  memory_source whole(big.arc);
  restore(whole, nullptr, read_window, one);
  ASSERT_EQ(one.bytes, big.input);
  team eight(8, {}, 8), many(17, {}, 17);
  for (team* t : {&eight, &many}) {
    const std::size_t window_size = read_window_size(t->awake_at_once());
    {
      chunk_sink out;
      testing::trickle_source trickle(big.arc);
      restore(trickle, t, read_window, out);
      EXPECT_EQ(out.sizes, one.sizes) << t->size() << " threads, trickled";
      EXPECT_TRUE(out.bytes == big.input) << t->size() << " threads, trickled";
    }
    failing_source src(big.arc, 70);
    chunk_sink to_nowhere;
    EXPECT_EQ(thrown_by([&] { restore(src, t, window_size, to_nowhere); }), "read failed");
    memory_source again(big.arc);
    chunk_sink failing_out(30);
    EXPECT_EQ(thrown_by([&] { restore(again, t, window_size, failing_out); }), "write failed");
    chunk_sink out;
    memory_source next(big.arc);
    restore(next, t, window_size, out);
    EXPECT_EQ(out.sizes, one.sizes) << t->size() << " threads";
    EXPECT_TRUE(out.bytes == big.input) << t->size() << " threads";
  }
}

// An archive of a data field longer than 8 MB over all 256 byte values,
// with the unary code: mostly codes of 1 to 6 bits, one symbol in about 97
// of any value, with codes of up to 255 bits. Its field is many read windows
// long, so the restore moves and refills the window, and ends in it at
// every distance from a refill (the bounds of its safe part, safe_end()).
struct large_case {
  bytes input, arc;
};
const large_case& large_archive() {
  static const large_case c = [] {
    const std::vector<std::string> codes = unary_codes();
    large_case l;
    testing::rng r{77};
    bytes& in = l.input;
    for (int v = 0; v < 256; ++v) in.push_back(static_cast<std::uint8_t>(v));
    std::uint64_t bits = 0;
    for (std::uint8_t v : in) bits += codes[v].size();
    while (bits < std::uint64_t{8 << 20} * 8 + 12345) {
      const std::uint64_t x = r.next();
      const auto v = static_cast<std::uint8_t>(
          x % 97 == 0 ? (x >> 20) % 256 : static_cast<std::uint64_t>(std::countr_zero(x | 1 << 12)) % 6);
      in.push_back(v);
      bits += codes[v].size();
    }
    const std::string head = std::to_string(in.size()) + " 256";
    l.arc.assign(head.begin(), head.end());
    for (int v = 0; v < 256; ++v) {
      const std::string& code = codes[static_cast<std::size_t>(v)];
      l.arc.push_back(static_cast<std::uint8_t>(v));
      l.arc.push_back(static_cast<std::uint8_t>(code.size()));
      l.arc.insert(l.arc.end(), code.begin(), code.end());
    }
    // The codes packed first bit first; a last byte that the bits fill ends
    // with the final 0x00.
    std::uint8_t acc = 0;
    int used = 0;
    for (std::uint8_t v : in)
      for (char bit : codes[v]) {
        acc = static_cast<std::uint8_t>(acc | (bit == '1') << (7 - used));
        if (++used == 8) {
          l.arc.push_back(acc);
          acc = 0;
          used = 0;
        }
      }
    l.arc.push_back(acc);
    return l;
  }();
  return c;
}

// The large archive restores whole on one thread and on teams, through a
// sink and into memory.
TEST(FastDecoder, ALargeArchiveWithLongCodesRestoresAcrossWindowRefills) {
  const large_case& c = large_archive();
  ASSERT_GT(c.arc.size(), std::size_t{8 << 20});
  for (unsigned threads : {1u, 2u, 5u}) {
    options opt;
    opt.threads = threads;
    EXPECT_TRUE(decompress_buffer(c.arc, opt) == c.input) << threads << " threads";
    memory_source from(c.arc.data(), c.arc.size());
    vector_sink out;
    decompress_stream(from, out, opt);
    EXPECT_TRUE(out.bytes == c.input) << threads << " threads";
  }
  EXPECT_TRUE(compress_buffer(c.input) != c.arc) << "the unary code is not the compressor's";
}

#if HUFF_GUARD_PAGES
// n bytes that end where an inaccessible page begins: a read past them
// faults.
class guarded_bytes {
 public:
  explicit guarded_bytes(std::span<const std::uint8_t> b) : n_(b.size()) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (n_ + page - 1) / page * page;
    void* m = mmap(nullptr, pages_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(m);
    if (mprotect(base_ + pages_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    std::copy(b.begin(), b.end(), data());
    size_ = pages_ + page;
  }
  ~guarded_bytes() { munmap(base_, size_); }
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;
  std::uint8_t* data() const { return base_ + pages_ - n_; }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_, pages_ = 0, size_ = 0;
  std::uint8_t* base_ = nullptr;
};

// The decoders' read bounds, with the bytes they may read ending where an
// inaccessible page begins: the one-stream decoder reads no more than
// fast_decoder::ahead bytes past the last byte a symbol may start in, lanes
// no more than that and lane_reach (64) past their block, and the calls on
// memory read nothing past the bytes they are given.
TEST(FastDecoder, ReadsStayWithinTheirBoundsBeforeAnInaccessiblePage) {
  for (const coded& c : cases()) {
    for (const cpu_variant variant : cpu_variants()) {
      const fast_decoder dec(c.a.tree, variant);
      const std::size_t field = c.data.size() - 256;
      {
        bytes b(c.data.begin(), c.data.begin() + static_cast<long>(field));
        b.resize(field + fast_decoder::ahead);
        const guarded_bytes g(b);
        bytes out(c.input.size() + fast_decoder::out_slack);
        std::uint64_t bit = 0;
        ASSERT_EQ(dec.run(g.data(), bit, std::uint64_t{field} * 8, out.data(), c.input.size()), c.input.size())
            << c.name << ", " << name_of(variant);
        out.resize(c.input.size());
        EXPECT_EQ(out, c.input) << c.name << ", " << name_of(variant);
      }
      for (const bool guessed : {false, true}) {
        lane_decoder lanes(dec, 8, 4096);
        const std::uint64_t end = std::uint64_t{lanes.max_block()} * 8;
        if (c.end.back() < end + 8 * 2048) continue;
        const guarded_bytes g(std::span(c.data).first(lanes.max_block() + fast_decoder::ahead + 64));
        const int n = lanes.prepare(0, end, guessed);
        lanes.run(g.data(), 0, n);
        const lane_decoder::result r = guessed ? lanes.join(g.data(), 0) : lanes.join(g.data());
        bytes out;
        for (const lane_decoder::piece& p : *r.pieces) out.insert(out.end(), p.p, p.p + p.n);
        ASSERT_EQ(r.end, c.end[out.size() - 1]) << c.name << ", " << name_of(variant);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.input.begin())) << c.name << ", " << name_of(variant);
      }
      {
        const guarded_bytes arc(c.arc);
        EXPECT_EQ(decompress_buffer(arc.data(), arc.size()), c.input) << c.name << ", " << name_of(variant);
        options two;
        two.threads = 2;
        EXPECT_EQ(decompress_buffer(arc.data(), arc.size(), two), c.input) << c.name << ", " << name_of(variant);
        EXPECT_EQ(read_info(arc.data(), arc.size()).length, c.input.size()) << c.name << ", " << name_of(variant);
        const guarded_bytes in(c.input);
        EXPECT_EQ(compress_buffer(in.data(), in.size(), two), compress_buffer(c.input))
            << c.name << ", " << name_of(variant);
        void* out = nullptr;
        std::size_t out_n = 0;
        ASSERT_EQ(huff_compress(in.data(), in.size(), &out, &out_n, nullptr), HUFF_OK);
        huff_free(out);
        ASSERT_EQ(huff_decompress(arc.data(), arc.size(), &out, &out_n, nullptr), HUFF_OK);
        EXPECT_EQ(out_n, c.input.size());
        huff_free(out);
        // Into memory that ends where an inaccessible page begins: nothing
        // is written past the length.
        for (unsigned threads : {1u, 3u}) {
          guarded_bytes dst{bytes(c.input.size())};
          options opt;
          opt.threads = threads;
          decompressor d(opt);
          memory_source from(arc.data(), arc.size());
          d.read_header(from);
          ASSERT_EQ(d.decode_into(dst.data(), dst.size()), c.input.size());
          EXPECT_TRUE(std::equal(c.input.begin(), c.input.end(), dst.data())) << c.name << ", " << threads;
        }
      }
    }
    // Every size around a page and a unit of the encoder's, through the
    // pair loop's ends.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4095}, std::size_t{4097},
                                std::size_t{(1 << 16) + 3}, std::size_t{(1 << 20) + 5}}) {
      const bytes text = testing::text_sample(n, 3);
      const guarded_bytes in(text);
      const bytes arc = compress_buffer(in.data(), in.size());
      const guarded_bytes g(arc);
      EXPECT_EQ(decompress_buffer(g.data(), g.size()), text) << n;
      const guarded_bytes dst{bytes(n)};
      decompressor d;
      memory_source from(g.data(), g.size());
      d.read_header(from);
      ASSERT_EQ(d.decode_into(dst.data(), dst.size()), n);
      EXPECT_TRUE(std::equal(text.begin(), text.end(), dst.data())) << n;
      // The archive encoded into room that ends where an inaccessible page
      // begins.
      for (unsigned threads : {1u, 3u}) {
        const guarded_bytes room{bytes(arc.size())};
        options opt;
        opt.threads = threads;
        compressor enc(opt);
        enc.count(in.data(), in.size());
        ASSERT_EQ(enc.encode_into(in.data(), in.size(), room.data(), room.size()), arc.size()) << n;
        EXPECT_TRUE(std::equal(arc.begin(), arc.end(), room.data())) << n << ", " << threads;
      }
    }
  }
}

// An archive in memory is read where it is, through its last byte: the
// buffer calls and a memory_source, to a sink and into memory, on one thread
// and on three, with the archive ending where an inaccessible page begins;
// whole it restores, cut by a byte or with one more it is refused.
TEST(FastDecoder, ArchivesInMemoryAreReadUpToTheirLastByteAndNoFurther) {
  const bytes input = testing::text_sample(std::size_t{4} << 20, 17);
  const bytes whole = compress_buffer(input);
  ASSERT_GT(whole.size(), std::size_t{2} * read_window);
  bytes cut(whole.begin(), whole.end() - 1), longer = whole;
  longer.push_back(0);
  for (unsigned threads : {1u, 3u}) {
    options opt;
    opt.threads = threads;
    {
      const guarded_bytes arc(whole);
      EXPECT_TRUE(decompress_buffer(arc.data(), arc.size(), opt) == input) << threads;
      memory_source from(arc.data(), arc.size());
      vector_sink out;
      decompress_stream(from, out, opt);
      EXPECT_TRUE(out.bytes == input) << threads;
      decompressor d(opt);
      memory_source again(arc.data(), arc.size());
      d.read_header(again);
      bytes room(input.size());
      ASSERT_EQ(d.decode_into(room.data(), room.size()), input.size()) << threads;
      EXPECT_TRUE(room == input) << threads;
    }
    for (const bytes* damaged : {&cut, &longer}) {
      const guarded_bytes arc(*damaged);
      EXPECT_EQ(thrown_by([&] { decompress_buffer(arc.data(), arc.size(), opt); }).rfind("bad_archive: ", 0), 0u)
          << threads << ", " << damaged->size();
    }
  }
}
#endif

}  // namespace
}  // namespace huff
