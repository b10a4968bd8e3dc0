// SPDX-License-Identifier: MIT
// The public interface used as a program with threads of its own would use
// it: any number of compressors and decompressors at once, each with its own
// threads, give exactly the one-thread results; sources, sinks and the
// progress callback are called on the caller's thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "huff/codec.h"
#include "test_data.h"

namespace huff {
namespace {

using testing::bytes;

struct named_input {
  const char* name;
  bytes data;
};

std::vector<named_input> named_inputs() {
  bytes mixed = testing::text_sample(600001, 72);
  testing::rng r{73};
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<std::uint8_t>(r.next() >> 56);
  return {
      {"text", testing::text_sample(1500000, 71)},
      {"mixed", mixed},
      {"long codes", testing::fibonacci_sample(24, 74)},
      {"one symbol: the empty code", bytes(300000, 'x')},
      {"too small for threads", testing::text_sample(1000, 75)},
      {"empty", {}},
  };
}

TEST(Threads, ManyObjectsAtOnceGiveTheOneThreadResults) {
  const std::vector<named_input> in = named_inputs();
  std::vector<bytes> expected;
  for (const named_input& b : in) expected.push_back(compress_buffer(b.data.data(), b.data.size()));
  constexpr int workers = 4;
  constexpr int rounds = 6;
  std::mutex m;
  std::vector<std::string> wrong;  // which input, on which worker and round, and what differed
  std::vector<std::thread> ts;
  for (int w = 0; w < workers; ++w) {
    ts.emplace_back([&, w] {
      options opt;
      opt.threads = 2 + static_cast<unsigned>(w % 2);  // 2 or 3 in all
      compressor c(opt);
      decompressor d(opt);
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < in.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(w + round)) % in.size();
          const bytes& b = in[k].data;
          c.count(b.data(), b.size());
          vector_sink arc;
          c.encode(b.data(), b.size(), arc);
          memory_source src(arc.bytes.data(), arc.bytes.size());
          d.read_header(src);
          vector_sink out;
          d.decode(out);
          const bytes once = compress_buffer(b.data(), b.size(), opt);
          std::string what;
          if (arc.bytes != expected[k]) what += " compressor's archive";
          if (once != expected[k]) what += " compress_buffer's archive";
          if (out.bytes != b) what += " restored bytes";
          if (!what.empty()) {
            const std::lock_guard<std::mutex> lock(m);
            wrong.push_back(std::string(in[k].name) + " (worker " + std::to_string(w) + ", round " +
                            std::to_string(round) + "):" + what);
          }
        }
      }
    });
  }
  for (std::thread& t : ts) t.join();
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

// A source, a sink and a progress callback that note any call from a thread
// other than the one they were made on.
struct thread_check {
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  void here() {
    if (std::this_thread::get_id() != caller) ++elsewhere;
  }
};

struct checked_source final : source {
  checked_source(const bytes& b, thread_check& c) : in(b.data(), b.size()), check(c) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    check.here();
    return in.read(buf, std::min<std::size_t>(n, 100003));
  }
  memory_source in;
  thread_check& check;
};

struct checked_sink final : sink {
  explicit checked_sink(thread_check& c) : check(c) {}
  void write(const std::uint8_t* p, std::size_t n) override {
    check.here();
    to.write(p, n);
  }
  void write_pieces(const piece* pieces, std::size_t count) override {
    check.here();
    to.write_pieces(pieces, count);
  }
  vector_sink to;
  thread_check& check;
};

TEST(Threads, SourcesSinksAndProgressOnTheCallersThreadOnly) {
  const bytes in = testing::text_sample(3000000, 76);
  thread_check check;
  std::atomic<int> started{0};
  options opt;
  opt.threads = 3;
  opt.progress = [&](std::uint64_t) { check.here(); };
  opt.on_thread_start = [&] { ++started; };
  checked_source first(in, check), second(in, check);
  checked_sink arc(check);
  compress_stream(first, second, arc, opt);
  EXPECT_EQ(arc.to.bytes, compress_buffer(in.data(), in.size()));
  checked_source archived(arc.to.bytes, check);
  checked_sink out(check);
  decompress_stream(archived, out, opt);
  EXPECT_EQ(out.to.bytes, in);
  EXPECT_EQ(check.elsewhere.load(), 0);
  // Up to two extra threads for the compressor and two for the
  // decompressor, each announced before its first work: as many as may be
  // awake at once on this machine's cores besides the caller's, for the
  // compressor's first job has more units than that and the
  // decompressor's two.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  EXPECT_EQ(started.load(), 2 * static_cast<int>(std::min(2u, cores - 1)));
}

TEST(Threads, SmallInputsStartNoThread) {
  const bytes in = testing::text_sample(20000, 77);
  std::atomic<int> started{0};
  options opt;
  opt.threads = 0;  // one per core
  opt.on_thread_start = [&] { ++started; };
  const bytes arc = compress_buffer(in.data(), in.size(), opt);
  EXPECT_EQ(decompress_buffer(arc.data(), arc.size(), opt), in);
  EXPECT_EQ(started.load(), 0);
}

// A text sample in which the byte value 0xff never occurs, so that a byte
// changed to it was never counted.
bytes text_without_ff(std::size_t n, std::uint64_t seed) {
  bytes in = testing::text_sample(n, seed);
  for (std::uint8_t& c : in)
    if (c == 0xff) c = ' ';
  return in;
}

// The second reading differs in one byte value that was never counted, deep
// inside a unit some other thread encodes: the change is still found.
TEST(Threads, AChangedInputIsFoundInAnyUnit) {
  const bytes in = text_without_ff(2000000, 78);
  options opt;
  opt.threads = 2;
  compressor c(opt);
  c.count(in.data(), in.size());
  bytes changed = in;
  changed[1500007] = 0xff;
  vector_sink out;
  EXPECT_THROW(c.encode(changed.data(), changed.size(), out), input_changed);
  // The compressor is ready for the next job.
  c.count(in.data(), in.size());
  vector_sink again;
  c.encode(in.data(), in.size(), again);
  EXPECT_EQ(again.bytes, compress_buffer(in.data(), in.size()));
}

// The bytes counted changed in place before they are encoded, where the
// counts kept from counting them tell where each unit's bits go: a byte
// value never counted, or one whose code is longer or shorter, is found, and
// nothing is written past the archive's room.
TEST(Threads, BytesChangedInPlaceAfterCountingAreFound) {
  bytes in = text_without_ff(2000000, 79);
  options opt;
  opt.threads = 3;
  compressor c(opt);
  c.count(in.data(), in.size());
  const archive_info info = c.info();
  std::size_t shortest = ' ', longest = ' ';
  for (std::size_t v = 0; v < 256; ++v) {
    if (!info.present[v]) continue;
    if (info.codes[v].size() < info.codes[shortest].size()) shortest = v;
    if (info.codes[v].size() > info.codes[longest].size()) longest = v;
  }
  c.reset();
  const bytes original = in;
  for (const std::size_t to : {std::size_t{0xff}, shortest, longest}) {
    in = original;
    c.count(in.data(), in.size());
    for (std::size_t at = 1500007; at < 1500107; ++at)
      if (info.codes[in[at]].size() != info.codes[to].size()) in[at] = static_cast<std::uint8_t>(to);
    ASSERT_NE(in, original);
    vector_sink out;
    EXPECT_THROW(c.encode(in.data(), in.size(), out), input_changed) << to;
  }
}

}  // namespace
}  // namespace huff
