// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "compress.h"
#include "decompress.h"
#include "test_data.h"

namespace huff {
namespace {

// The committed texts, the larger corpus when this machine has one, and
// inputs made here that no text is like.
TEST(Corpus, EveryFileRoundTrips) {
  for (const auto& f : testing::corpus_files()) {
    const testing::bytes in = testing::read_file(f);
    ASSERT_FALSE(in.empty()) << f;
    EXPECT_EQ(decompress_buffer(compress_buffer(in)), in) << f;
  }
}

TEST(Corpus, GeneratedInputsRoundTrip) {
  testing::bytes random(100000), one_value(100000, 'a'), every_value;
  testing::rng r{42};
  for (auto& c : random) c = static_cast<std::uint8_t>(r.next() >> 56);
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) every_value.push_back(static_cast<std::uint8_t>(v));
  const struct {
    const char* name;
    testing::bytes input;
  } cases[] = {
      {"random bytes", random},
      {"one value", one_value},
      {"every value three times", every_value},
      {"one byte", {'a'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decompress_buffer(compress_buffer(c.input)), c.input) << c.name;
}

}  // namespace
}  // namespace huff
