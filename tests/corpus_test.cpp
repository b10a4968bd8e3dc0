// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "compress.h"
#include "decompress.h"
#include "test_data.h"

namespace huff {
namespace {

TEST(Corpus, EveryFileRoundTrips) {
  const auto files = testing::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus on this machine";
  for (const auto& f : files) {
    const testing::bytes in = testing::read_file(f);
    const testing::bytes arc = compress_buffer(in);
    EXPECT_EQ(decompress_buffer(arc), in) << f;
  }
}

}  // namespace
}  // namespace huff
