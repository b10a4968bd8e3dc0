// SPDX-License-Identifier: MIT
// Counting and encoding split between two threads give exactly what one
// thread gives.
#include <gtest/gtest.h>

#include "compress.h"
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

// Pieces below the size that is split between threads, of odd sizes so
// that every bit phase starts a piece.
constexpr std::size_t small_piece = 4093;

TEST(Parallel, CountsMatch) {
  for (const bytes& in : inputs()) {
    counts whole{}, pieces{};
    count_bytes(in.data(), in.size(), whole);
    for (std::size_t at = 0; at < in.size(); at += small_piece)
      count_bytes(in.data() + at, std::min(small_piece, in.size() - at), pieces);
    EXPECT_EQ(whole, pieces);
    counts stepped{};
    byte_counter counter;
    for (unsigned head = 0; head <= 32; ++head) {
      counter.begin(in.data(), in.size(), head);
      counter.end(stepped);
    }
    for (std::uint64_t& c : stepped) c /= 33;
    EXPECT_EQ(whole, stepped);
  }
}

TEST(Parallel, EncodingMatches) {
  for (const bytes& in : inputs()) {
    counts mas{};
    count_bytes(in.data(), in.size(), mas);
    const code_table codemas = make_code_table(mas);
    bytes serial, split;
    encoder one(mas, codemas);
    for (std::size_t at = 0; at < in.size(); at += small_piece)
      one.encode(in.data() + at, std::min(small_piece, in.size() - at), serial);
    one.finish(serial);
    // Large pieces that start at every bit phase.
    encoder two(mas, codemas);
    std::size_t at = 0;
    for (std::size_t piece = 70001; at < in.size(); piece += 70001) {
      const std::size_t n = std::min(piece % 300007, in.size() - at);
      two.encode(in.data() + at, n, split);
      at += n;
    }
    two.finish(split);
    EXPECT_EQ(serial, split);
    EXPECT_EQ(one.bits(), two.bits());
    // In two steps, with this thread's share anywhere from none to all.
    bytes stepped;
    encoder three(mas, codemas);
    unsigned head = 0;
    for (std::size_t piece = 0; piece < in.size(); piece += 100003, head = (head + 7) % 33) {
      three.encode_begin(in.data() + piece, std::min<std::size_t>(100003, in.size() - piece), head);
      three.encode_end(stepped);
    }
    three.finish(stepped);
    EXPECT_EQ(serial, stepped);
    EXPECT_EQ(serial.size(), total_bits(mas, codemas) / 8 + 1);
  }
}

}  // namespace
}  // namespace huff
