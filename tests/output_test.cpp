// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "output_file.h"

namespace huffcli {
namespace {

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The destination gets the bytes in the order they were written, however
// they were cut: small writes through the buffer, large ones and many
// pieces (more than one system call takes) straight through; and with
// zero blocks skipped, runs of zeros that start and end anywhere, in
// pieces of any size, the last one reaching the end.
TEST(OutputFile, BytesArriveInOrderHoweverTheyAreCut) {
  std::vector<std::uint8_t> data(1100000);
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] ^= static_cast<std::uint8_t>(i >> 8);
  std::fill(data.begin() + 200001, data.begin() + 600003, 0);
  std::fill(data.begin() + 900000, data.end(), 0);

  struct step {
    std::size_t pieces;  // 0: a plain write
    std::size_t bytes;   // in all
  };
  const std::vector<std::vector<step>> plans = {
      {{0, 10}, {0, 100000}, {0, 5}},           // small, large, small
      {{3, 60000}, {1, 65536}, {200, 200000}},  // below and at the threshold; 200 pieces
      {{0, 1 << 20}, {0, 3}, {150, 150}},       // a buffer's worth; many tiny pieces
      {{5000, 250000}, {0, 11}},                // more pieces than one call takes, many times
  };
  char dir[] = "/tmp/huff-output-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out";
  for (const bool sparse : {false, true}) {
    for (const auto& plan : plans) {
      std::vector<std::uint8_t> want;
      std::size_t at = 0;
      {
        output_file f(path);
        if (sparse) f.skip_zero_blocks();
        for (const step& s : plan) {
          const std::uint8_t* p = data.data() + at % 1000;
          if (s.pieces == 0) {
            f.write(p, s.bytes);
          } else {
            std::vector<piece> pieces;
            std::size_t left = s.bytes;
            for (std::size_t i = 0; i < s.pieces; ++i) {
              const std::size_t n = i + 1 == s.pieces ? left : std::min(left, s.bytes / s.pieces + i % 3);
              pieces.push_back({p, n});
              p += n;
              left -= n;
            }
            f.write_pieces(pieces.data(), pieces.size());
          }
          want.insert(want.end(), data.data() + at % 1000, data.data() + at % 1000 + s.bytes);
          at += s.bytes;
        }
        f.commit();
      }
      EXPECT_EQ(slurp(path), want) << sparse;
    }
  }
  // A last block that holds zeros only and is not whole, after bytes
  // written: the file's length still takes it in.
  {
    std::vector<std::uint8_t> last(8192 + 100, 7);
    std::fill(last.begin() + 8192, last.end(), 0);
    output_file f(path);
    f.skip_zero_blocks();
    f.write(last.data(), last.size());
    f.commit();
    EXPECT_EQ(slurp(path), last);
  }
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace huffcli
