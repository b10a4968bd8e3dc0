// SPDX-License-Identifier: MIT
// The public interface around the codec: what an archive says before it is
// restored, the cap on what a restore may write, the room set aside for it,
// the options' range, calls from the objects' own callbacks, and the file
// streams.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "huff/codec.h"
#include "test_data.h"

namespace huff {
namespace {

using testing::bytes;

// Ends the test program when it outlives `seconds`: a restore that never
// ends fails in seconds, not at the suite's time limit.
class watchdog {
 public:
  watchdog(int seconds, const char* what)
      : thread_([this, seconds, what] {
          std::unique_lock<std::mutex> lock(m_);
          if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
          std::fprintf(stderr, "%s: still running after %d s\n", what, seconds);
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~watchdog() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: started once the rest is set up
};

// Counts what reaches it.
struct counting_sink final : sink {
  void write(const std::uint8_t*, std::size_t n) override {
    ++calls;
    bytes += n;
  }
  int calls = 0;
  std::size_t bytes = 0;
};

TEST(Api, ReadInfoTellsWhatTheCompressorPlanned) {
  for (const bytes& in : {testing::golden_table()[2].input, testing::text_sample(50000, 3), bytes{}, bytes(70, 'q')}) {
    compressor c;
    c.count(in.data(), in.size());
    const archive_info planned = c.info();
    const bytes arc = compress_buffer(in.data(), in.size());
    EXPECT_EQ(planned.archive_size, arc.size());
    EXPECT_EQ(std::vector<std::uint8_t>(arc.begin(), arc.begin() + static_cast<long>(planned.header_size)), c.header());
    // The header, the code table and the byte after them are enough.
    const archive_info read =
        read_info(arc.data(), std::min<std::size_t>(arc.size(), static_cast<std::size_t>(planned.header_size + 1)));
    EXPECT_EQ(read.length, in.size());
    EXPECT_EQ(read.symbols, planned.symbols);
    EXPECT_EQ(read.header_size, planned.header_size);
    EXPECT_EQ(read.present, planned.present);
    EXPECT_EQ(read.codes, planned.codes);
  }
  const bytes& arc = testing::golden_table()[2].archive;
  EXPECT_THROW(read_info(arc.data(), 3), bad_archive);
  EXPECT_THROW(read_info(nullptr, 0), bad_archive);
}

TEST(Api, ARestoreAboveTheLimitIsRefusedBeforeAnyByteIsWritten) {
  // 16 bytes that declare 100 GB of one byte value.
  const bytes huge = testing::to_bytes(std::string("100000000000 1a\0\0", 17));
  EXPECT_EQ(read_info(huge.data(), huge.size()).length, 100000000000u);
  const bytes text = testing::text_sample(300000, 4);
  const bytes arc = compress_buffer(text.data(), text.size());
  struct limit_case {
    const bytes& archive;
    std::uint64_t max_length;
    bool refused;
  };
  for (const limit_case& c : {limit_case{huge, 1 << 20, true}, limit_case{arc, text.size() - 1, true},
                              limit_case{arc, text.size(), false}, limit_case{arc, 0, true}}) {
    options opt;
    opt.max_length = c.max_length;
    opt.threads = 2;
    memory_source in(c.archive.data(), c.archive.size());
    counting_sink out;
    if (c.refused) {
      EXPECT_THROW(decompress_stream(in, out, opt), limit_exceeded) << c.max_length;
      EXPECT_EQ(out.calls, 0);
      EXPECT_THROW(decompress_buffer(c.archive.data(), c.archive.size(), opt), limit_exceeded);
    } else {
      decompress_stream(in, out, opt);
      EXPECT_EQ(out.bytes, text.size());
    }
  }
}

// One compressor and one decompressor, each with its threads, for several
// inputs, each call with its own progress.
TEST(Api, OneObjectServesManyInputsWithProgressPerCall) {
  options opt;
  opt.threads = 2;
  compressor c(opt);
  decompressor d(opt);
  for (const bytes& in : {testing::text_sample(2 << 20, 7), bytes{}, testing::text_sample(3000, 8)}) {
    std::uint64_t counted = 0, encoded = 0, decoded = 0;
    c.count(in.data(), in.size(), [&](std::uint64_t done) { counted = done; });
    vector_sink arc;
    memory_source second(in.data(), in.size());
    c.encode(second, arc, [&](std::uint64_t done) { encoded = done; });
    EXPECT_EQ(arc.bytes, compress_buffer(in));
    memory_source from(arc.bytes.data(), arc.bytes.size());
    EXPECT_EQ(d.read_header(from).length, in.size());
    vector_sink out;
    d.decode(out, [&](std::uint64_t done) { decoded = done; });
    EXPECT_EQ(out.bytes, in);
    EXPECT_EQ(counted, in.size());
    EXPECT_EQ(encoded, in.size());
    EXPECT_EQ(decoded, in.size());
  }
}

// decode_into() writes exactly the declared length into the caller's
// memory, nothing past it, on every path of a restore (the tree walk of a
// short field, no bits at all, stretches of one stream, blocks of lanes on
// one thread and on teams, long codes); room below the length is refused
// before anything is written, and the job ends. A restore that never ends
// fails within seconds.
TEST(Api, DecodeIntoWritesTheLengthInPlaceAndNothingPastIt) {
  const watchdog limit(30, "Api.DecodeIntoWritesTheLengthInPlaceAndNothingPastIt");
  const std::vector<bytes> inputs = {bytes{},
                                     testing::to_bytes("abracadabra"),
                                     bytes(70000, 'q'),
                                     testing::text_sample(3000, 2),
                                     testing::text_sample(3 << 20, 5),
                                     testing::fibonacci_sample(25, 3),
                                     testing::fibonacci_sample(2, 1)};
  constexpr std::uint8_t untouched = 0xa5;
  for (const bytes& in : inputs) {
    const bytes arc = compress_buffer(in);
    for (unsigned threads : {1u, 3u}) {
      options opt;
      opt.threads = threads;
      decompressor d(opt);
      for (std::size_t extra : {std::size_t{0}, std::size_t{37}}) {
        memory_source from(arc.data(), arc.size());
        ASSERT_EQ(d.read_header(from).length, in.size());
        bytes out(in.size() + extra, untouched);
        std::uint64_t done = 0;
        EXPECT_EQ(d.decode_into(out.data(), out.size(), [&](std::uint64_t n) { done = n; }), in.size());
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << in.size() << " bytes, " << threads;
        EXPECT_EQ(std::count(out.begin() + static_cast<long>(in.size()), out.end(), untouched),
                  static_cast<long>(extra));
        EXPECT_EQ(done, in.size());
      }
      if (in.empty()) continue;
      memory_source from(arc.data(), arc.size());
      d.read_header(from);
      bytes out(in.size(), untouched);
      EXPECT_THROW(d.decode_into(std::span(out).first(in.size() - 1)), limit_exceeded);
      EXPECT_EQ(std::count(out.begin(), out.end(), untouched), static_cast<long>(out.size()));
      EXPECT_THROW(d.decode_into(out), call_order);
    }
  }
  decompressor d;
  const bytes empty = compress_buffer(bytes{});
  memory_source from(empty.data(), empty.size());
  d.read_header(from);
  EXPECT_EQ(d.decode_into(nullptr, 0), 0u);
}

// Progress from a restore into memory comes as the blocks are placed, on
// one thread and on a team: many reports, each further on, the last the
// length.
TEST(Api, DecodeIntoReportsProgressAsItGoes) {
  const bytes in = testing::text_sample(32 << 20, 6);
  const bytes arc = compress_buffer(in);
  for (unsigned threads : {1u, 3u}) {
    options opt;
    opt.threads = threads;
    decompressor d(opt);
    memory_source from(arc.data(), arc.size());
    d.read_header(from);
    bytes out(in.size());
    std::vector<std::uint64_t> reports;
    d.decode_into(out.data(), out.size(), [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_TRUE(out == in) << threads;
    ASSERT_FALSE(reports.empty()) << threads;
    EXPECT_EQ(reports.back(), in.size()) << threads;
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << threads;
    // At least one report for every 2 MiB.
    EXPECT_GE(reports.size(), 16u) << threads << " threads: " << reports.size() << " reports";
  }
}

// encode_into() writes the archive compress_buffer() gives into the
// caller's memory and nothing past it, on every path of an encoding (one
// byte value, inputs too short for the pair table, pieces on one thread, a
// team's units placed by the counts kept, or encoded apart and moved into
// place where the bytes counted were elsewhere); room below the archive is
// refused before anything is written, and the job ends either way.
TEST(Api, EncodeIntoWritesTheArchiveInPlaceAndNothingPastIt) {
  const std::vector<bytes> inputs = {bytes{},
                                     testing::to_bytes("abracadabra"),
                                     bytes(70000, 'q'),
                                     testing::text_sample(3000, 2),
                                     testing::text_sample(3 << 20, 5),
                                     testing::fibonacci_sample(25, 3)};
  constexpr std::uint8_t untouched = 0xa5;
  for (const bytes& in : inputs) {
    const bytes arc = compress_buffer(in);
    const bytes copy = in;
    for (unsigned threads : {1u, 3u}) {
      options opt;
      opt.threads = threads;
      compressor c(opt);
      for (std::size_t extra : {std::size_t{0}, std::size_t{37}}) {
        // With room to spare, the same bytes counted at another place: no
        // counts are kept for the bytes encoded.
        const bytes& counted = extra == 0 ? in : copy;
        c.count(counted.data(), counted.size());
        bytes out(arc.size() + extra, untouched);
        std::uint64_t done = 0;
        EXPECT_EQ(c.encode_into(in.data(), in.size(), out.data(), out.size(), [&](std::uint64_t n) { done = n; }),
                  arc.size());
        EXPECT_TRUE(std::equal(arc.begin(), arc.end(), out.begin())) << in.size() << " bytes, " << threads;
        EXPECT_EQ(std::count(out.begin() + static_cast<long>(arc.size()), out.end(), untouched),
                  static_cast<long>(extra));
        EXPECT_EQ(done, in.size());
      }
      c.count(in.data(), in.size());
      bytes out(arc.size(), untouched);
      EXPECT_THROW(c.encode_into(in, std::span(out).first(arc.size() - 1)), limit_exceeded);
      EXPECT_EQ(std::count(out.begin(), out.end(), untouched), static_cast<long>(out.size()));
      EXPECT_EQ(c.info().length, 0u) << "the job ended";
      // No memory at all, however much room is claimed: refused, and the
      // job ends.
      c.count(in.data(), in.size());
      EXPECT_THROW(c.encode_into(in.data(), in.size(), nullptr, arc.size()), error) << in.size();
      EXPECT_EQ(c.info().length, 0u) << "the job ended";
    }
  }
}

// Bytes changed after counting to byte values of longer codes take more
// than the archive's room: encode_into() refuses them with input_changed
// and stores nothing past the room, on one thread and with the units
// placed by a team, wherever the change is.
TEST(Api, EncodeIntoRefusesBytesThatNoLongerFitTheRoom) {
  const bytes in = testing::text_sample(3 << 20, 11);
  const archive_info info = [&] {
    compressor c;
    c.count(in.data(), in.size());
    return c.info();
  }();
  std::size_t longest = in[0];
  for (std::size_t v = 0; v < 256; ++v)
    if (info.present[v] && info.codes[v].size() > info.codes[longest].size()) longest = v;
  constexpr std::uint8_t untouched = 0xa5;
  constexpr std::size_t guard = 64;
  for (const std::size_t at : {std::size_t{0}, std::size_t{1500007}, in.size() - 100}) {
    bytes changed = in;
    for (std::size_t i = at; i < at + 100; ++i) changed[i] = static_cast<std::uint8_t>(longest);
    for (unsigned threads : {1u, 3u}) {
      options opt;
      opt.threads = threads;
      compressor c(opt);
      c.count(in.data(), in.size());
      const auto room = static_cast<std::size_t>(c.info().archive_size);
      bytes out(room + guard, untouched);
      EXPECT_THROW(c.encode_into(changed.data(), changed.size(), out.data(), room), input_changed)
          << at << ", " << threads;
      EXPECT_EQ(std::count(out.begin() + static_cast<long>(room), out.end(), untouched), static_cast<long>(guard))
          << at << ", " << threads;
    }
  }
}

// A source that fails after a number of bytes.
class failing_source final : public source {
 public:
  failing_source(const bytes& b, std::size_t fail_at) : data_(b), fail_at_(fail_at) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    if (pos_ >= fail_at_) throw std::runtime_error("read fails");
    n = std::min({n, data_.size() - pos_, fail_at_ - pos_});
    std::copy_n(data_.begin() + static_cast<long>(pos_), n, buf);
    pos_ += n;
    return n;
  }

 private:
  const bytes& data_;
  std::size_t fail_at_, pos_ = 0;
};

// After a call that throws, and after reset(), the next job starts from
// nothing: no counts of the failed input are kept.
TEST(Api, AFailureOrResetStartsAfresh) {
  const bytes first = testing::text_sample(1 << 20, 9), second = testing::to_bytes("abracadabra");
  for (unsigned threads : {1u, 2u}) {
    options opt;
    opt.threads = threads;
    compressor c(opt);
    failing_source broken(first, 600000);
    EXPECT_THROW(c.count(broken), std::runtime_error);
    c.count(second.data(), second.size());
    vector_sink out;
    c.encode(second.data(), second.size(), out);
    EXPECT_EQ(out.bytes, compress_buffer(second));

    c.count(first.data(), first.size());
    (void)c.info();
    c.reset();
    c.count(second.data(), second.size());
    vector_sink again;
    c.encode(second.data(), second.size(), again);
    EXPECT_EQ(again.bytes, out.bytes);

    // Counting more after info() adds to the same job.
    c.count(second.data(), 5);
    EXPECT_EQ(c.info().length, 5u);
    c.count(second.data() + 5, second.size() - 5);
    EXPECT_EQ(c.info().length, second.size());
    vector_sink third;
    c.encode(second.data(), second.size(), third);
    EXPECT_EQ(third.bytes, out.bytes);

    decompressor d(opt);
    vector_sink restored;
    EXPECT_THROW(d.decode(restored), call_order);
    memory_source arc(out.bytes.data(), out.bytes.size());
    d.read_header(arc);
    d.reset();
    EXPECT_THROW(d.decode(restored), call_order);
    const bytes cut(out.bytes.begin(), out.bytes.begin() + 3);
    memory_source short_arc(cut.data(), cut.size());
    EXPECT_THROW(d.read_header(short_arc), bad_archive);
    EXPECT_THROW(d.decode(restored), call_order);
    EXPECT_TRUE(restored.bytes.empty());
  }
}

// The room for a restore: the declared length, but no more than the data
// field gives at a bit a byte, but for one byte value, whose code is empty.
TEST(Api, RestoredRoom) {
  const archive_info two = read_info(compress_buffer(testing::to_bytes("abb")));
  const archive_info one = read_info(compress_buffer(testing::to_bytes("xxxx")));
  ASSERT_EQ(two.header_size, 9u);
  const std::uint64_t huge = std::uint64_t{1} << 62;
  struct row {
    archive_info info;
    std::uint64_t length, archive_size, room;
  } rows[] = {
      {two, 3, 10, 3},                // whole
      {two, 100, 11, 16},             // declares more than two data bytes hold
      {two, 100, 9, 0},               // no data field at all
      {two, 100, 0, 0},               // size below the header's
      {two, huge, UINT64_MAX, huge},  // a field whose bits pass 2^64
      {two, UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {one, huge, 6, huge},  // one byte value: its code is empty
  };
  for (row& r : rows) {
    r.info.length = r.length;
    EXPECT_EQ(restored_room(r.info, r.archive_size), r.room) << r.length << " in " << r.archive_size;
  }
}

// threads above max_threads is refused by every call that takes options.
TEST(Api, ThreadsAboveTheMostAreRefused) {
  options opt;
  opt.threads = max_threads + 1;
  const bytes in = testing::to_bytes("abracadabra");
  const bytes arc = compress_buffer(in);
  EXPECT_THROW(compressor{opt}, std::invalid_argument);
  EXPECT_THROW(decompressor{opt}, std::invalid_argument);
  EXPECT_THROW(compress_buffer(in, opt), std::invalid_argument);
  EXPECT_THROW(decompress_buffer(arc, opt), std::invalid_argument);
  opt.threads = max_threads;
  EXPECT_EQ(decompress_buffer(compress_buffer(in, opt), opt), in);
}

// From inside a callback, calls on the same object throw call_order and
// change nothing; reset() waits for the running call, which finishes.
TEST(Api, CallsFromTheObjectsOwnCallbacks) {
  const bytes text = testing::text_sample(3 << 20, 9);
  const bytes arc = compress_buffer(text);
  options opt;
  opt.threads = 2;

  decompressor d(opt);
  // Read in small pieces, so that decode() reads while it restores.
  struct trickle final : source {
    memory_source in;
    std::function<void()> poke;
    trickle(const bytes& b) : in(b.data(), b.size()) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
      if (poke) poke();
      return in.read(buf, std::min<std::size_t>(n, 4099));
    }
  };
  struct poking_sink final : sink {
    vector_sink out;
    std::function<void()> poke;
    void write(const std::uint8_t* p, std::size_t n) override {
      poke();
      out.write(p, n);
    }
  };
  int refused = 0, pokes = 0;
  trickle in(arc);
  const archive_info& header = d.read_header(in);
  poking_sink out;
  out.poke = in.poke = [&] {
    ++pokes;
    memory_source other(arc.data(), arc.size());
    vector_sink elsewhere;
    try {
      d.read_header(other);
    } catch (const call_order&) {
      ++refused;
    }
    try {
      d.decode(elsewhere);
    } catch (const call_order&) {
      ++refused;
    }
    d.reset();  // frees the read window when decode() returns, not before
  };
  d.decode(out);
  EXPECT_GT(pokes, 10);
  EXPECT_EQ(refused, 2 * pokes);
  EXPECT_EQ(out.out.bytes, text);
  EXPECT_EQ(header.length, text.size());
  vector_sink again;
  EXPECT_THROW(d.decode(again), call_order);

  compressor c(opt);
  int progress_calls = 0;
  c.count(text.data(), text.size(), [&](std::uint64_t) {
    ++progress_calls;
    EXPECT_THROW(c.info(), call_order);
    EXPECT_THROW(c.count(text.data(), 1), call_order);
    vector_sink elsewhere;
    EXPECT_THROW(c.encode(text.data(), text.size(), elsewhere), call_order);
  });
  EXPECT_GT(progress_calls, 0);
  vector_sink made;
  c.encode(text.data(), text.size(), made, [&](std::uint64_t) { c.reset(); });
  EXPECT_EQ(made.bytes, arc);
  EXPECT_EQ(c.info().length, 0u);  // reset when encode() returned: a new job

  // reset() from count()'s first progress report, bytes in memory or from
  // a source: the count finishes, then the job is dropped, whatever was
  // counted after the call; the next count starts from nothing.
  const bytes more = testing::text_sample(10 << 20, 4);
  for (const bool from_source : {false, true}) {
    int resets = 0;
    const auto reset_now = [&](std::uint64_t done) {
      if (resets++ > 0) return;
      EXPECT_LT(done, more.size()) << "more reports are to come";
      c.reset();
    };
    memory_source source_of_more(more.data(), more.size());
    if (from_source) {
      c.count(source_of_more, reset_now);
    } else {
      c.count(more.data(), more.size(), reset_now);
    }
    EXPECT_GT(resets, 0) << from_source;
    EXPECT_EQ(c.info().length, 0u) << from_source;
    vector_sink next;
    c.count(text.data(), text.size());
    c.encode(text.data(), text.size(), next);
    EXPECT_EQ(next.bytes, arc) << from_source;
  }
}

TEST(Api, FileStreamsByNameAndByStream) {
  const bytes in = testing::text_sample(400000, 5);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("huff-api-" + std::to_string(static_cast<unsigned long>(::getpid())));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain").string(), arc = (dir / "arc").string(), out = (dir / "out").string();
  {
    file_sink s(plain);
    s.write(in.data(), in.size());
    s.close();
  }
  {
    file_source counting(plain), encoding(plain);
    file_sink s(arc);
    options opt;
    opt.threads = 2;
    compress_stream(counting, encoding, s, opt);
    s.close();
  }
  EXPECT_EQ(testing::read_file(arc), compress_buffer(in.data(), in.size()));
  // Streams the caller opened stay open.
  std::FILE* a = std::fopen(arc.c_str(), "rb");
  std::FILE* o = std::fopen(out.c_str(), "wb");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(o, nullptr);
  {
    file_source src(a);
    file_sink dst(o);
    decompress_stream(src, dst);
    dst.close();
  }
#if !defined(_WIN32)
  EXPECT_NE(::fcntl(::fileno(a), F_GETFD), -1);
#endif
  EXPECT_EQ(std::fclose(a), 0);
  EXPECT_EQ(std::fclose(o), 0);
  EXPECT_EQ(testing::read_file(out), in);

  // Errors are std::system_error with the system's code.
  try {
    file_source missing((dir / "missing").string());
    ADD_FAILURE() << "opened a missing file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  EXPECT_THROW(file_sink((dir / "no" / "such").string()), std::system_error);
  if (std::FILE* full = std::fopen("/dev/full", "wb")) {
    {
      file_sink s(full);
      EXPECT_THROW(
          {
            s.write(in.data(), in.size());
            s.close();
          },
          std::system_error);
    }
    std::fclose(full);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace huff
