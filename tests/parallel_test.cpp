// SPDX-License-Identifier: MIT
// Counting and encoding shared out among a team's threads give exactly what
// one thread gives.
#include <gtest/gtest.h>

#include "compress.h"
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
    // Held: a shared piece's bytes wait for append_held(), called while
    // the next piece is encoded, but not before every piece, so that a
    // piece ends while the one before is still held.
    for (const bool hold : {false, true}) {
      for (team* t : {&two, &four}) {
        bytes shared;
        encoder e(mas, codemas, t);
        std::size_t at = 0, k = 0;
        for (const std::size_t n : piece_sizes(in.size())) {
          e.encode_begin(in.data() + at, n);
          if (hold && k++ % 3 != 2) e.append_held(shared);
          e.encode_end(shared, hold);
          at += n;
        }
        e.append_held(shared);
        e.finish(shared);
        EXPECT_EQ(serial, shared) << t->size() << " threads, held " << hold;
        EXPECT_EQ(one.bits(), e.bits());
        EXPECT_FALSE(e.saw_uncoded());
      }
    }
  }
}

}  // namespace
}  // namespace huff
